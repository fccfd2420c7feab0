// Keys typed between a request to open a dialog and the moment its field has the focus (a
// route that renders first, a menu closing) would land on the page and be lost. An opener
// holds them; they are typed into the dialog, in order, as soon as it has opened.

import { useEffect } from "react";

/** Bounds a hold whose dialog never opened; its keys had nowhere to go anyway. */
const HOLD_LIMIT_MS = 10_000;

interface HeldKey {
  key: string;
  shiftKey: boolean;
}

interface Hold {
  keys: HeldKey[];
  stop: () => void;
}

let hold: Hold | null = null;

const inDialog = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLElement && el.closest("[role=dialog],[role=alertdialog]") !== null;

const isPlainKey = (e: KeyboardEvent) => !e.ctrlKey && !e.metaKey && !e.altKey;

const HELD = new Set(["Backspace", "Enter", "Escape"]);

function keyEvent(key: string, shiftKey: boolean): KeyboardEvent {
  return new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
}

/** Types the held keys into `field`, as the user would have had it had the focus already. */
function replay(keys: HeldKey[], field: HTMLElement): void {
  for (const { key, shiftKey } of keys) {
    if (!field.isConnected || document.activeElement !== field) return;
    // The field and the dialog hear the key first (a menu moves, Escape closes).
    if (!field.dispatchEvent(keyEvent(key, shiftKey))) continue;
    if (key === "Escape") return;
    if (key === "Enter") {
      const form = (field as HTMLInputElement).form;
      if (form) form.requestSubmit();
      continue;
    }
    if (key === "Backspace") document.execCommand("delete");
    // execCommand goes through the field's own editing, so the page hears its input events.
    else document.execCommand("insertText", false, key);
  }
}

/**
 * Holds the keys typed from now until a dialog has opened, then types them there. Call it in
 * the handler that asks for a dialog that opens later than that handler.
 */
export function holdKeysForDialog(): void {
  hold?.stop();
  const keys: HeldKey[] = [];
  const onKeyDown = (e: KeyboardEvent) => {
    if (inDialog(document.activeElement)) return;
    // Shortcuts and modifiers pass: they are not what the dialog's field waits for.
    if (!isPlainKey(e) || (e.key.length !== 1 && !HELD.has(e.key))) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    keys.push({ key: e.key, shiftKey: e.shiftKey });
  };
  const timer = setTimeout(() => stop(), HOLD_LIMIT_MS);
  const stop = () => {
    window.removeEventListener("keydown", onKeyDown, true);
    clearTimeout(timer);
    if (hold?.stop === stop) hold = null;
  };
  window.addEventListener("keydown", onKeyDown, true);
  hold = { keys, stop };
}

/**
 * Placed inside a dialog's content: once it has opened, the held keys go to its focused
 * field. The effects of the whole opening (the dialog's own Escape handler among them) have
 * run when the microtask does, whichever render opened it.
 */
export function HeldKeysTarget(): null {
  useEffect(() => {
    const current = hold;
    if (current === null) return;
    current.stop();
    queueMicrotask(() => {
      const field = document.activeElement;
      if (inDialog(field)) replay(current.keys, field);
    });
  }, []);
  return null;
}

/**
 * For a closing dialog's `onCloseAutoFocus`: the focus goes back to where it was only when
 * no other dialog has taken it meanwhile (the palette closing on an entry that opens one).
 */
export function keepFocusInOpenedDialog(e: Event): void {
  if (inDialog(document.activeElement)) e.preventDefault();
}
