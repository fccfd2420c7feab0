// Sign-in against the real local service: the approval page in a second tab, the token kept
// by the (fake) core across a reload, and a refused token.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { commands, openPage, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser({ withoutEditor: true });

const SYNC = ["update_macros", "update_profiles", "set_default_profile"];

/** The core's credential store, kept in session storage so it outlives a reload. */
const keepTokenInSession = {
  realService: true,
  prepare: (ctx: import("playwright-core").BrowserContext) =>
    ctx.addInitScript(() => {
      window.__quorvanelFakeSetup = (fake) => {
        fake.handle("get_auth_token", () => sessionStorage.getItem("token"));
        fake.handle("save_auth_token", ({ token }) => {
          sessionStorage.setItem("token", token);
          return null;
        });
      };
    }),
};

async function syncCommands(page: Page): Promise<string[]> {
  const sent = await commands(page);
  return SYNC.filter((c) => sent.includes(c));
}

describe("sign-in", () => {
  it("through the approval page lands on /macros with the records handed to the core", async () => {
    const page = await openPage("/macros", keepTokenInSession);
    await page.waitForURL(/#\/login$/);
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await page.getByRole("button", { name: "Waiting for browser..." }).waitFor();

    // The link the shell was asked to open, opened as the user's browser would.
    const link = await page.waitForFunction(
      () => window.__quorvanelFake!.calls.find((c) => c.command === "plugin:shell|open")?.args,
    );
    const { path } = (await link.jsonValue()) as { path: string };
    const code = (await page.getByTestId("sign-in-code").locator("output").textContent()) ?? "";
    expect(code).toMatch(/^[A-Z2-9]{4}-[A-Z2-9]{4}$/);
    const browserTab = await page.context().newPage();
    await browserTab.goto(path);
    await browserTab.getByRole("heading", { name: "Allow this device to sign in" }).waitFor();
    // The person approving sees that it is this window's attempt.
    expect(await browserTab.locator("#code").textContent()).toBe(code);
    await browserTab.getByLabel("Email").fill("browser@example.test");
    await browserTab.getByLabel("Password").fill("correct horse battery");
    await browserTab.getByRole("button", { name: "Allow" }).click();
    await browserTab.getByRole("heading", { name: "This device is signed in" }).waitFor();

    await page.getByText("Signed in successfully").waitFor();
    await page.waitForURL(/#\/macros/);
    await expect.poll(() => syncCommands(page), { timeout: 10_000 }).toEqual(SYNC);
    const sent = await page.evaluate(() => window.__quorvanelFake!.calls);
    const profiles = sent.find((c) => c.command === "update_profiles")!.args as {
      profiles: Record<string, { name: string }>;
    };
    expect(Object.values(profiles.profiles).map((p) => p.name)).toEqual(["Default"]);

    // Silent restore: the page starts again, the core hands back its token.
    await page.reload();
    await page.waitForURL(/#\/macros\/[0-9a-f-]{36}$/);
    await expect.poll(() => syncCommands(page), { timeout: 10_000 }).toEqual(SYNC);
    expect(await commands(page)).not.toContain("plugin:shell|open");
    const again = await page.evaluate(() => window.__quorvanelFake!.calls);
    const second = again.find((c) => c.command === "update_profiles")!.args as {
      profiles: Record<string, unknown>;
    };
    expect(Object.keys(second.profiles)).toEqual(Object.keys(profiles.profiles));
  });

  it("a token the service refuses leads to /login and stays stored", async () => {
    const page = await openPage("/macros", {
      realService: true,
      prepare: (ctx) =>
        ctx.addInitScript(() => {
          window.__quorvanelFakeSetup = (fake) =>
            fake.handle("get_auth_token", () => "qvt_refused");
        }),
    });
    await page.waitForURL(/#\/login$/);
    await page.getByRole("button", { name: "Sign in with browser" }).waitFor();
    const sent = await commands(page);
    expect(sent).toContain("get_auth_token");
    expect(sent).not.toContain("clear_auth_token");
  });

  for (const scheme of ["light", "dark"] as const) {
    it(`the waiting window shows the attempt's code (${scheme})`, async () => {
      const page = await openPage("/login", {
        realService: true,
        scheme,
        prepare: async (ctx) => {
          await ctx.route("**/auth/start-login", (route) =>
            route.fulfill({
              json: {
                attempt_id: "8d7c6b5a-4e3f-4a2b-9c1d-0e9f8a7b6c5d",
                poll_secret: "s",
                code: "K7QM-2XPA",
              },
              headers: { "Access-Control-Allow-Origin": "*" },
            }),
          );
          await ctx.route("**/auth/poll-login*", (route) =>
            route.fulfill({
              status: 404,
              json: { errors: [{ detail: "Not found" }] },
              headers: { "Access-Control-Allow-Origin": "*" },
            }),
          );
        },
      });
      await page.getByRole("button", { name: "Sign in with browser" }).click();
      await page.getByTestId("sign-in-code").waitFor();
      const png = await page.screenshot({ animations: "disabled" });
      const { differingShare } = compareWithKept(`signin-waiting-${scheme}`, png);
      expect(differingShare).toBeLessThanOrEqual(TOLERATED_SHARE);
    });
  }
});
