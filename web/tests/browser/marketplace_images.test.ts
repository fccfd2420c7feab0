// A listing's picture against the real local service: the grid's list names it by address and
// carries none of its bytes; the page fetches it with the sign-in and draws it.
import { describe, expect, inject, it } from "vitest";
import { PNG } from "pngjs";
import { openPage, waitForFrame, withBrowser } from "./harness";

withBrowser({ withoutEditor: true });

/** A 64 × 36 PNG of one colour. */
function picture(): Buffer {
  const png = new PNG({ width: 64, height: 36 });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([14, 165, 233, 255], i);
  return PNG.sync.write(png);
}

async function publishedWithCover(service: string): Promise<string> {
  const control = await fetch(`${service}/__control/token`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "painter@example.test", name: "painter" }),
  });
  const { token } = (await control.json()) as { token: string };
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(`${service}${path}`, {
      method,
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
    return (await res.json()) as { id: string };
  };
  const script = await call("POST", "/scripts", { name: "Painted", body: "Console.Log(1);" });
  const item = await call("POST", `/scripts/${script.id}/publish`, {
    title: "Painted listing",
    card_description: "A listing with its own picture.",
    description: "## Painted",
    categories: [],
    tags: [],
  });
  const form = new FormData();
  form.append("file", new Blob([picture()], { type: "image/png" }), "cover.png");
  const up = await fetch(`${service}/marketplace/items/${item.id}/cover`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  if (!up.ok) throw new Error(`cover: ${up.status} ${await up.text()}`);
  return token;
}

describe("marketplace pictures", () => {
  it("the grid draws a listing's picture fetched by its address", async () => {
    const service = inject("serviceUrl");
    const token = await publishedWithCover(service);
    const lists: string[] = [];
    const page = await openPage("/marketplace", {
      realService: true,
      prepare: (ctx) =>
        ctx.addInitScript((t: string) => {
          window.__quorvanelFakeSetup = (fake) => fake.handle("get_auth_token", () => t);
        }, token),
    });
    page.on("response", (res) => {
      if (new URL(res.url()).pathname === "/marketplace/items")
        void res.text().then((t) => lists.push(t));
    });
    await waitForFrame(page);
    const img = page
      .getByTestId("marketplace-card")
      .filter({ hasText: "Painted listing" })
      .locator("img");
    await expect
      .poll(() => img.evaluate((e: HTMLImageElement) => e.complete && e.naturalWidth), {
        timeout: 15_000,
      })
      .toBe(64);
    expect(await img.getAttribute("src")).toMatch(/^blob:/);
    expect(lists.length).toBeGreaterThan(0);
    for (const text of lists) {
      expect(text).not.toContain("base64");
      expect(text).toMatch(/\/marketplace\/images\/[^"]+\/cover\?v=/);
    }
  });
});
