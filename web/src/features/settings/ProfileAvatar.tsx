import { useState } from "react";
import { cn } from "@/lib/cn";

/** Two letters for a user without a picture: of the name's first two words, else of the e-mail. */
export function initials(name?: string | null, email?: string | null): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  const first = (text: string, n: number) => Array.from(text).slice(0, n).join("");
  if (words.length >= 2) return (first(words[0]!, 1) + first(words[1]!, 1)).toUpperCase();
  if (words.length === 1) return first(words[0]!, 2).toUpperCase();
  const mail = (email ?? "").trim();
  return mail ? first(mail, 2).toUpperCase() : "?";
}

interface ProfileAvatarProps {
  src?: string | null;
  name?: string | null;
  email?: string | null;
  size?: "sm" | "md";
}

export function ProfileAvatar({ src, name, email, size = "sm" }: ProfileAvatarProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const box = size === "sm" ? "size-9 text-xs" : "size-12 text-base";
  if (src && failed !== src) {
    return (
      <img
        src={src}
        alt=""
        onError={() => setFailed(src)}
        className={cn("shrink-0 rounded-full object-cover", box)}
      />
    );
  }
  return (
    <span
      aria-hidden
      data-testid="avatar-initials"
      className={cn(
        "flex shrink-0 items-center justify-center rounded-full bg-primary/15 font-semibold text-primary select-none",
        box,
      )}
    >
      {initials(name, email)}
    </span>
  );
}
