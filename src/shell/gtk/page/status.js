// The shell's own page: asks the core one harmless question and lists what it emits.
(() => {
  "use strict";
  const core = window.quorvanel;
  const $ = (id) => document.getElementById(id);
  if (!core) {
    $("bridge").textContent = "not available";
    return;
  }
  const show = (value) => (typeof value === "string" ? value : JSON.stringify(value));

  core.invoke("get_close_to_tray").then(
    (on) => {
      $("bridge").textContent = "connected";
      $("close-to-tray").textContent = on ? "on" : "off";
    },
    (error) => {
      $("bridge").textContent = "the core answered: " + show(error);
    },
  );

  const events = [
    "running-scripts-changed", "panic-stop-triggered", "active-profile-changed", "focus-changed",
    "macro-state-changed", "script-log", "script-error", "script-state-changed", "script-ui-update",
  ];
  for (const name of events)
    core.listen(name, ({ event, payload }) => {
      const item = document.createElement("li");
      item.textContent = `${new Date().toLocaleTimeString()} ${event} ${show(payload)}`;
      const list = $("events");
      list.prepend(item);
      while (list.children.length > 50) list.lastChild.remove();
    });

  const report = (promise) => promise.catch((error) => console.warn(show(error)));
  $("minimize").addEventListener("click", () => report(core.invoke("main_window_minimize")));
  $("maximize").addEventListener("click", () => report(core.invoke("main_window_toggle_maximize")));
  // A close request: the core hides the window to the tray or ends, as the user chose.
  $("close").addEventListener("click", () => window.close());
})();
