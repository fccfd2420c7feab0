// The three record kinds a user keeps: each is a table of its fields, and one reader checks a
// body against that table. Fields not in the table are ignored, so the interface may send a
// whole record back (with `created_at` and the like) on an update.
import { HttpError } from "./http.js";
import { checkMappings, checkSteps, checkWellFormed } from "./record_shapes.js";
export { exactNumbers } from "./record_shapes.js";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type Check = (value: unknown, field: string) => Json;

export const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const MAX_NAME = 256;
const MAX_PATH = 4096;
const MAX_DESCRIPTION = 10_000;
export const MAX_SCRIPT_BODY = 10 * 1024 * 1024;
const MAX_STEPS = 100_000;
const MAX_MAPPINGS = 10_000;

const refuse = (detail: string): never => {
  throw new HttpError(422, detail);
};
const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v);

const text =
  (max: number, nullable: boolean): Check =>
  (v, f) => {
    if (v === null && nullable) return null;
    if (typeof v !== "string") return refuse(`${f} must be a text${nullable ? " or null" : ""}`);
    if (v.length > max) return refuse(`${f} is longer than ${max} characters`);
    return v;
  };

const uuidOrNull: Check = (v, f) => {
  if (v === null) return null;
  if (typeof v !== "string" || !UUID_RE.test(v)) return refuse(`${f} must be a UUID or null`);
  return v.toLowerCase();
};

const bool: Check = (v, f) => (typeof v === "boolean" ? v : refuse(`${f} must be true or false`));

/** A check of the core's shapes as a field check: the value is kept as given. */
const checked =
  (check: (v: unknown, at: string) => void): Check =>
  (v, f) => {
    check(v, f);
    return v as Json;
  };

const objectOrNull: Check = (v, f) =>
  v === null || isObject(v) ? (v as Json) : refuse(`${f} must be a JSON object or null`);

const steps = checked(checkSteps(MAX_STEPS));
const mappings = checked(checkMappings(MAX_MAPPINGS));

export interface Field {
  name: string;
  check: Check;
  initial: Json;
  /** Must be given when the record is created. */
  required?: boolean;
}

export interface Kind {
  /** Path segment and table name. */
  path: "macros" | "profiles" | "scripts";
  /** The record's name in messages. */
  noun: string;
  fields: Field[];
}

export const KINDS: Kind[] = [
  {
    path: "macros",
    noun: "macro",
    fields: [
      { name: "name", check: text(MAX_NAME, true), initial: null },
      { name: "description", check: text(MAX_DESCRIPTION, true), initial: null },
      { name: "content", check: steps, initial: [] },
      { name: "profile_id", check: uuidOrNull, initial: null },
    ],
  },
  {
    path: "profiles",
    noun: "profile",
    fields: [
      { name: "name", check: text(MAX_NAME, false), initial: "", required: true },
      { name: "file_path", check: text(MAX_PATH, true), initial: null },
      { name: "mappings", check: mappings, initial: [] },
    ],
  },
  {
    path: "scripts",
    noun: "script",
    fields: [
      { name: "name", check: text(MAX_NAME, true), initial: null },
      { name: "body", check: text(MAX_SCRIPT_BODY, true), initial: null },
      { name: "enabled", check: bool, initial: false },
      { name: "state", check: objectOrNull, initial: null },
      { name: "imported_marketplace_item_id", check: text(MAX_NAME, true), initial: null },
      { name: "imported_marketplace_version", check: text(MAX_NAME, true), initial: null },
      { name: "published_marketplace_item_id", check: text(MAX_NAME, true), initial: null },
    ],
  },
];

/**
 * The checked fields of a body: on create every field (given or initial), on update only the
 * given ones. `exact` is the same body with its blurred number literals kept as written
 * (exactNumbers), when it has any: the checks read it, the record keeps the body's values.
 */
export function readFields(
  kind: Kind,
  body: Record<string, unknown>,
  creating: boolean,
  exact = body,
): Record<string, Json> {
  const out: Record<string, Json> = {};
  for (const f of kind.fields) {
    if (body[f.name] === undefined) {
      if (creating && f.required) refuse(`${f.name} is required`);
      if (creating) out[f.name] = f.initial;
      continue;
    }
    checkWellFormed(body[f.name], f.name);
    const value = f.check(exact[f.name], f.name);
    out[f.name] = value === exact[f.name] ? (body[f.name] as Json) : value;
  }
  return out;
}
