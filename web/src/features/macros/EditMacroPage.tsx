export function EditMacroPage() {
  return null;
}
