// Marketplace version texts: three runs of decimal digits, compared part by part as numbers.
export interface SemVer {
  major: number;
  minor: number;
  patch: number;
}

const VERSION_RE = /^(\d{1,9})\.(\d{1,9})\.(\d{1,9})$/;

export function parseVersion(text: string): SemVer | null {
  const m = VERSION_RE.exec(text);
  if (!m) return null;
  return { major: Number(m[1]), minor: Number(m[2]), patch: Number(m[3]) };
}

/** Negative, zero or positive as `a` is below, equal to or above `b`. */
export function compareVersions(a: SemVer, b: SemVer): number {
  return a.major - b.major || a.minor - b.minor || a.patch - b.patch;
}
