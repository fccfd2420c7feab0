import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { openableUrl, ProseMarkdown, setOpenExternal } from "./markdown";

const opened: string[] = [];
setOpenExternal(async (url) => opened.push(url));
afterEach(() => (opened.length = 0));

const draw = (md: string) => render(<ProseMarkdown content={md} theme="light" />).container;

describe("markdown from outside", () => {
  it.each([
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    [" javascript:alert(1)", null],
    ["vbscript:msgbox", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["file:///etc/passwd", null],
    ["/relative/path", null],
    ["https://example.test/a?b=1", "https://example.test/a?b=1"],
    ["http://example.test/", "http://example.test/"],
    ["mailto:someone@example.test", "mailto:someone@example.test"],
  ])("%s may open: %s", (href, expected) => {
    expect(openableUrl(href)).toBe(expected);
  });

  it("a javascript: link is inert: no address, and a click opens nothing", () => {
    const c = draw("[click me](javascript:alert(document.cookie))");
    const text = screen.getByText("click me");
    expect(text.closest("a")).toBeNull();
    expect(c.innerHTML).not.toMatch(/javascript:/i);
    fireEvent.click(text);
    expect(opened).toEqual([]);
  });

  it("an https link goes to the shell's opener, and the window does not navigate", () => {
    draw("see [the docs](https://docs.example.test/x)");
    const link = screen.getByRole("link", { name: "the docs" });
    expect(link).toHaveAttribute("rel", "noopener noreferrer");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(opened).toEqual(["https://docs.example.test/x"]);
  });

  it("raw HTML is dropped, not drawn", () => {
    const c = draw(
      'hi <img src=x onerror="alert(1)"> <script>alert(2)</script> <a href="https://x.test">raw</a>\n\n<div onclick="x()">block</div>',
    );
    expect(c.querySelector("img, script, [onerror], [onclick]")).toBeNull();
    expect(c.querySelector("a")).toBeNull();
  });

  it("a picture is shown as its description only, never fetched", () => {
    const c = draw("![a cat](https://tracker.example.test/cat.png)");
    expect(c.querySelector("img")).toBeNull();
    expect(c.textContent).toContain("[a cat]");
  });

  it("a js block is highlighted as javascript without a trailing line; other code is inline", () => {
    const c = draw("```js\nconst a = 'x';\n```\n\nand `inline`");
    const block = c.querySelector("pre code")!;
    expect(block.getAttribute("data-language")).toBe("javascript");
    expect(block.querySelector(".hljs-keyword")?.textContent).toBe("const");
    expect(block.textContent).toBe("const a = 'x';");
    expect(c.querySelector("code.qv-md-inline-code")?.textContent).toBe("inline");
  });

  it("GFM tables sit in a scrolling box", () => {
    const c = draw("| a | b |\n|---|---|\n| 1 | 2 |");
    expect(c.querySelector(".qv-md-table > table td")?.textContent).toBe("1");
  });
});
