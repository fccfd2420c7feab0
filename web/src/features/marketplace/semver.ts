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

/** The version after `latest` by one patch (1.2.3 gives 1.2.4); "" when it does not parse. */
export function nextPatchVersion(latest: string | undefined): string {
  if (latest === undefined || !isValidVersionText(latest)) return "";
  // Counted on the text, so a patch beyond what a double holds exactly still goes up by one.
  const [major, minor, patch] = latest.split(".") as [string, string, string];
  return `${major}.${minor}.${BigInt(patch) + 1n}`;
}

/** A version a user may publish: three runs of decimal digits and nothing else. */
export const isValidVersionText = (text: string) => /^\d+\.\d+\.\d+$/.test(text);
