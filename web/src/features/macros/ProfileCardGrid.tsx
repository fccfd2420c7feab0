export function ProfileCardGrid() {
  return null;
}
