// Version texts of marketplace items: major.minor.patch.

export interface SemVer {
  major: number;
  minor: number;
  patch: number;
}

/** Splits at every "." and reads each part as a number (an empty part reads as 0). */
export function parseSemVer(text: string): SemVer {
  const parts = text.split(".").map(Number);
  if (parts.length !== 3 || parts.some((p) => Number.isNaN(p))) {
    throw new Error(`Invalid semver: ${text}`);
  }
  const [major, minor, patch] = parts as [number, number, number];
  return { major, minor, patch };
}

export function isGreaterThan(a: SemVer, b: SemVer): boolean {
  if (a.major !== b.major) return a.major > b.major;
  if (a.minor !== b.minor) return a.minor > b.minor;
  return a.patch > b.patch;
}

/** Whether `latest` is newer; texts that do not parse count as an update when they differ. */
export function isMarketplaceUpdateAvailable(current: string, latest: string): boolean {
  try {
    return isGreaterThan(parseSemVer(latest), parseSemVer(current));
  } catch {
    return current !== latest;
  }
}

/** A version a user may publish: three runs of decimal digits and nothing else. */
export const isValidVersionText = (text: string) => /^\d+\.\d+\.\d+$/.test(text);
