/** Under a second in milliseconds ("999ms"), else seconds with one decimal ("1.0s"). */
export function formatDuration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}
