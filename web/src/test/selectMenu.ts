import { fireEvent, screen, within } from "@testing-library/react";

/** Opens a select menu from the keyboard (jsdom has no pointer) and gives its list. */
export async function openMenu(trigger: HTMLElement): Promise<HTMLElement> {
  fireEvent.keyDown(trigger, { key: "Enter" });
  return screen.findByRole("listbox");
}

/** Chooses the option shown as `label`, as Enter on it does. */
export async function chooseOption(trigger: HTMLElement, label: string): Promise<void> {
  const list = await openMenu(trigger);
  fireEvent.keyDown(within(list).getByRole("option", { name: label }), { key: "Enter" });
}
