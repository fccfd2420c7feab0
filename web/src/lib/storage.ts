// Local storage that never throws: a full, refused or missing storage reads as nothing and
// drops the write, so a preference kept here can never stop what the page does.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // the change on screen stands; only its memory is lost
  }
}
