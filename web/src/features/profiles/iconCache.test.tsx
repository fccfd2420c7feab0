import { render, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { AppIcon } from "./AppIcon";
import { useIconCacheStore } from "./iconCache";

let fake: FakeBridge;
const ICON = "data:image/png;base64,iVBORw0KGgo=";

beforeEach(() => {
  fake = useFakeBridge();
  useIconCacheStore.setState({ cache: {}, requested: {} });
});

const iconCalls = () => fake.calls.filter((c) => c.command === "get_app_icon").map((c) => c.args);

describe("icon cache", () => {
  it("asks once per path whatever its letter case, with the path unchanged", async () => {
    fake.handle("get_app_icon", () => ICON);
    const { prefetchIcons, fetchIcon } = useIconCacheStore.getState();
    prefetchIcons(["C:\\Apps\\Foo.exe", "c:\\apps\\FOO.EXE"]);
    fetchIcon("C:\\APPS\\foo.exe");
    await waitFor(() => expect(useIconCacheStore.getState().cache["c:\\apps\\foo.exe"]).toBe(ICON));
    expect(iconCalls()).toEqual([{ path: "C:\\Apps\\Foo.exe" }]);
  });

  it.each([
    ["no icon", () => null],
    ["an empty answer", () => ""],
    [
      "a failure",
      () => {
        throw "no icon";
      },
    ],
  ])("%s keeps the generic symbol and is not asked again", async (_name, answer) => {
    fake.handle("get_app_icon", answer);
    const { container, rerender } = render(<AppIcon filePath="/usr/bin/x" />);
    await waitFor(() => expect(iconCalls()).toHaveLength(1));
    rerender(<AppIcon filePath="/USR/bin/x" />);
    await Promise.resolve();
    expect(iconCalls()).toHaveLength(1);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("svg")).not.toBeNull();
  });

  it("shows the cached icon as an image", async () => {
    fake.handle("get_app_icon", () => ICON);
    const { container } = render(<AppIcon filePath="/usr/bin/x" />);
    await waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toBe(ICON));
    expect(container.querySelector("img")?.getAttribute("alt")).toBe("");
  });

  it("asks nothing for an empty path", async () => {
    render(<AppIcon filePath="" />);
    await Promise.resolve();
    expect(iconCalls()).toEqual([]);
  });
});
