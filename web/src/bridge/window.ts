// The shell's operations on the current window.
import { invoke } from "./index";
import type { Rgba } from "./records";

export const currentWindow = {
  startDragging: () => invoke("plugin:window|start_dragging", {}),
  isMaximized: () => invoke("plugin:window|is_maximized", {}),
  close: () => invoke("plugin:window|close", {}),
  setBackgroundColor: (color: Rgba) => invoke("plugin:window|set_background_color", { color }),
};
