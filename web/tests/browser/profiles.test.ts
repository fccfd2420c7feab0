import { describe, expect, it } from "vitest";
import {
  ONE_GLOBAL_PROFILE,
  openPage,
  waitForFrame,
  withBrowser,
  type OpenOptions,
} from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser({ withoutEditor: true });

// A 16 px square of one colour, as the core answers a program's icon.
const ICON =
  "data:image/svg+xml;base64," +
  btoa(
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" rx="3" fill="#2f7de1"/></svg>',
  );

const PROGRAMS = [
  {
    name: "chromium",
    path: "/usr/lib/chromium/chromium",
    windowed: true,
    title: "Chromium Web Browser",
  },
  {
    name: "x11_test_window",
    path: "/opt/tests/x11_test_window",
    windowed: true,
    title: "E2E Test Window",
  },
  { name: "xterm", path: "/usr/bin/xterm", windowed: true, title: null },
  { name: "bash", path: "/usr/bin/bash", windowed: false, title: null },
  {
    name: "cc1plus",
    path: "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus",
    windowed: false,
    title: null,
  },
];

const withPrograms: OpenOptions["prepare"] = (context) =>
  context.addInitScript(
    ({ programs, icon }: { programs: typeof PROGRAMS; icon: string }) => {
      const before = window.__quorvanelFakeSetup;
      window.__quorvanelFakeSetup = (fake) => {
        before?.(fake);
        fake.handle("get_running_processes", () => programs);
        fake.handle("get_app_icon", ({ path }) => (path === "/usr/bin/xterm" ? null : icon));
      };
    },
    { programs: PROGRAMS, icon: ICON },
  );

describe("the add-profile dialog", () => {
  it.each(["light", "dark"] as const)("looks as kept in %s", async (scheme) => {
    const page = await openPage("/macros/global", {
      service: ONE_GLOBAL_PROFILE,
      prepare: withPrograms,
      scheme,
    });
    await waitForFrame(page);
    await page.getByRole("button", { name: "Add Profile" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Application Profile" });
    await dialog.getByText("Chromium Web Browser").click();
    // Only the programs with a window, until a search reaches the others.
    await expect
      .poll(() => dialog.getByRole("option").allTextContents())
      .toEqual(["Chromium Web Browserchromium", "E2E Test Windowx11_test_window", "xterm"]);
    await page.mouse.move(0, 0);
    const png = await page.screenshot({ animations: "disabled" });
    expect(compareWithKept(`add-profile-${scheme}`, png).differingShare).toBeLessThanOrEqual(
      TOLERATED_SHARE,
    );
  });
});
