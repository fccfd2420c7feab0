// Markdown from outside (the assistant's model, other users' marketplace listings), drawn in
// the window that holds the core's bridge: GitHub-flavoured, without any raw HTML, and with
// links that never navigate this window. A link opens in the user's browser through the
// shell's opener, and only for http, https and mailto; any other address is shown inert.
import type { ComponentPropsWithoutRef, MouseEvent, ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import typescript from "highlight.js/lib/languages/typescript";
import { invoke } from "@/bridge";
import { cn } from "@/lib/cn";
import "./markdown.css";

hljs.registerLanguage("javascript", javascript);
hljs.registerLanguage("typescript", typescript);
hljs.registerLanguage("json", json);
hljs.registerLanguage("bash", bash);

const OPENABLE = new Set(["http:", "https:", "mailto:"]);

/** The address when a link may open it in the browser, else null. */
export function openableUrl(href: string | null | undefined): string | null {
  if (!href) return null;
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return null; // relative or malformed: nothing of ours to open
  }
  return OPENABLE.has(url.protocol) ? url.href : null;
}

/** Opens an address in the user's browser; replaceable for tests of pages that show links. */
export let openExternal = (url: string): Promise<unknown> =>
  invoke("plugin:shell|open", { path: url });
export function setOpenExternal(open: (url: string) => Promise<unknown>): void {
  openExternal = open;
}

const LANGUAGE_ALIASES: Readonly<Record<string, string>> = { js: "javascript", ts: "typescript" };

function highlighted(code: string, language: string): string | null {
  const name = LANGUAGE_ALIASES[language] ?? language;
  if (!hljs.getLanguage(name)) return null;
  try {
    // The highlighter escapes the code; its output holds only its own span elements.
    return hljs.highlight(code, { language: name, ignoreIllegals: true }).value;
  } catch {
    return null;
  }
}

function Link({ href, children }: { href?: string | undefined; children?: ReactNode }) {
  const url = openableUrl(href);
  if (url === null) return <span className="qv-md-inert-link">{children}</span>;
  const open = (e: MouseEvent) => {
    e.preventDefault();
    void openExternal(url).catch(() => {});
  };
  return (
    <a
      href={url}
      target="_blank"
      rel="noopener noreferrer"
      referrerPolicy="no-referrer"
      onClick={open}
      className="text-primary underline underline-offset-2"
    >
      {children}
    </a>
  );
}

function Code({ className, children, ...rest }: ComponentPropsWithoutRef<"code">) {
  const lang = /(?:^|\s)language-([\w+-]+)/.exec(className ?? "")?.[1];
  if (!lang)
    return (
      <code className="qv-md-inline-code" {...rest}>
        {children}
      </code>
    );
  const code = String(children ?? "").replace(/\n$/, "");
  const html = highlighted(code, lang.toLowerCase());
  return (
    <code
      className={cn("qv-md-block hljs", `language-${lang}`)}
      data-language={LANGUAGE_ALIASES[lang] ?? lang}
    >
      {html === null ? code : <span dangerouslySetInnerHTML={{ __html: html }} />}
    </code>
  );
}

const components: Components = {
  a: ({ href, children }) => <Link href={href}>{children}</Link>,
  code: Code,
  pre: ({ children }) => <pre className="qv-md-pre">{children}</pre>,
  table: ({ children }) => (
    <div className="qv-md-table">
      <table>{children}</table>
    </div>
  ),
  // A picture would be fetched from wherever the text points: shown as its description only.
  img: ({ alt }) => (alt ? <span className="qv-md-image-alt">[{alt}]</span> : null),
};

/** Every address is checked again where it is used; here anything not openable is emptied. */
const urlTransform = (url: string) => openableUrl(url) ?? "";

export interface ProseMarkdownProps {
  content: string;
  theme: "light" | "dark";
  className?: string;
}

export function ProseMarkdown({ content, theme, className }: ProseMarkdownProps) {
  return (
    <div className={cn("qv-md", theme === "dark" ? "qv-md-dark" : "qv-md-light", className)}>
      <Markdown
        remarkPlugins={[remarkGfm]}
        skipHtml
        urlTransform={urlTransform}
        components={components}
      >
        {content}
      </Markdown>
    </div>
  );
}
