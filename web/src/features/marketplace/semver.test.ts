import { describe, expect, it } from "vitest";
import {
  isMarketplaceUpdateAvailable,
  isValidVersionText,
  nextPatchVersion,
  parseSemVer,
} from "./semver";

describe("update available", () => {
  it.each([
    ["1.2.0", "1.10.0", true],
    ["1.2.0", "1.2.0", false],
    ["2.0.0", "1.9.9", false],
    ["1.2.3", "1.2.4", true],
    ["1.9.9", "2.0.0", true],
    ["1.2", "1.2.0", true],
    ["1.0.0-beta", "1.0.0-beta", false],
    ["1.0.0-beta", "1.0.0", true],
  ])("current %s, latest %s: %s", (current, latest, expected) =>
    expect(isMarketplaceUpdateAvailable(current, latest)).toBe(expected),
  );
});

describe("parsing", () => {
  it("reads an empty part as 0", () => {
    expect(parseSemVer("1..2")).toEqual({ major: 1, minor: 0, patch: 2 });
  });

  it.each(["1.2", "1.2.3.4", "1.x.3", "1.0.0-beta"])("refuses %s, naming it", (text) => {
    expect(() => parseSemVer(text)).toThrow(`Invalid semver: ${text}`);
  });
});

describe("a version to publish", () => {
  it.each([
    ["1.2", false],
    ["1.2.3.4", false],
    ["v1.2.3", false],
    ["1.2.3 ", false],
    ["1..3", false],
    ["10.0.1", true],
    ["0.0.0", true],
  ])("%s: %s", (text, ok) => expect(isValidVersionText(text)).toBe(ok));
});

describe("the version proposed after the latest", () => {
  it.each([
    ["1.2.3", "1.2.4"],
    ["1.0.9", "1.0.10"],
    ["0.0.0", "0.0.1"],
    ["1.0.99999999999999999999", "1.0.100000000000000000000"],
    ["1.2", ""],
    ["", ""],
    [undefined, ""],
  ])("%s: %j", (latest, next) => expect(nextPatchVersion(latest)).toBe(next));
});
