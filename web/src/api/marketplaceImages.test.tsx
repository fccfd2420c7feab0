import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "./client";
import { imageSource, useMarketplaceImage } from "./marketplaceImages";

const BASE = "http://127.0.0.1:8787";
const IMAGE = `${BASE}/marketplace/images/i1/cover?v=abc`;

function Shown({ url }: { url: string | null }) {
  const src = useMarketplaceImage(url);
  return <output data-testid="src">{src ?? "none"}</output>;
}

let fetched: { url: string; auth: string | null }[];
beforeEach(() => {
  apiClient.setBaseUrl(BASE);
  apiClient.setToken("tok");
  fetched = [];
  vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
    const headers = new Headers(init?.headers);
    fetched.push({ url: String(input), auth: headers.get("Authorization") });
    return new Response(new Blob([new Uint8Array([0x89, 0x50])], { type: "image/png" }));
  });
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:quorvanel://app/1");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  apiClient.setToken(null);
});

let client: QueryClient;
const renderShown = (url: string | null) => {
  client = new QueryClient();
  return render(
    <QueryClientProvider client={client}>
      <Shown url={url} />
    </QueryClientProvider>,
  );
};

describe("listing images", () => {
  it.each([
    ["the service's image address", IMAGE, { fetch: "/marketplace/images/i1/cover?v=abc" }],
    ["another port of this machine", "http://127.0.0.1:9999/x.png", null],
    ["another site", "https://elsewhere.example/x.png", null],
    ["a data: URL", "data:image/png;base64,iVBO", { show: "data:image/png;base64,iVBO" }],
    ["nothing", null, null],
  ])("%s", (_name, url, source) => {
    expect(imageSource(url)).toEqual(source);
  });

  it("fetches the service's image with the sign-in and shows it from a blob: URL", async () => {
    const { unmount } = renderShown(IMAGE);
    await waitFor(() =>
      expect(screen.getByTestId("src")).toHaveTextContent("blob:quorvanel://app/1"),
    );
    expect(fetched).toEqual([{ url: IMAGE, auth: "Bearer tok" }]);
    unmount();
    // Other tests of this worker release pictures of their own: only this one counts here.
    expect(URL.revokeObjectURL).not.toHaveBeenCalledWith("blob:quorvanel://app/1");
    // Released when the cache lets the image go.
    client.removeQueries({ queryKey: ["marketplace-image"] });
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:quorvanel://app/1");
  });

  it("never sends the sign-in elsewhere", async () => {
    renderShown("http://127.0.0.1:9999/x.png");
    await new Promise((r) => setTimeout(r, 0));
    expect(fetched).toEqual([]);
    expect(screen.getByTestId("src")).toHaveTextContent("none");
  });
});
