/*
 * Builds the two scripts that carry command calls out of the page, and reads back what they post.
 * The page script turns each call into document events. The world script adds the key and posts
 * either one message text or, for a long record push, numbered pieces. A text is judged by its
 * head and length and then parsed into a BridgeCall, while pieces gather in a PushAssembler until
 * the last one yields the call. Answers go back as the text from reply_text, and events as a line
 * of script from event_script. The scripts and the C++ code share event names, limits and the
 * exact layout of a message's head, so these must change together.
 */
#include "shell/gtk/bridge_protocol.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "shell/outside_json.h"
#include "shell/parsed_args.h"

namespace vornic::shell::gtk {

namespace {

// The commands whose messages may run past the smaller limit.
constexpr std::string_view kLargeMessages[] = {"update_macros", "patch_macros", "update_profiles", "run_script"};

// The bridge's own script, run in an isolated script world of the top frame: only it can
// reach the message handler (registered in that world alone), and the key lives in its
// closure, where no page script can see it or replace the JSON.stringify it calls. The page
// talks to it through document events whose details are texts or a call's number. __KEY__,
// __HANDLER__, __CALL__, __ARGS__, __PART_OF__, __PART__, __REPLY__, __CHUNK__, __PUSHES__,
// __LARGE__, __MAX_LARGE__ and __MAX_SMALL__ are filled in.
constexpr std::string_view kWorldScript = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  if (location.protocol !== "quorvanel:" || location.host !== "app") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__HANDLER__;
  if (!handler) return;
  const key = "__KEY__";
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const reply = (id, text) =>
    document.dispatchEvent(new CustomEvent("__REPLY__", { detail: stringify({ id, text }) }));
  const failed = (id) => (e) => reply(id, stringify({ ok: false, value: String((e && e.message) || e) }));
  const send = (id, message) => post(message).then((text) => reply(id, text), failed(id));
  // A call's header comes first; its arguments' JSON text, written once by the page, follows
  // at once as an event of its own and goes on as it is, never parsed here. The engine may
  // run promise callbacks between the two events, and those may make whole calls of their
  // own: the headers wait on a stack, so each text meets its own header.
  const waiting = [];
  document.addEventListener("__CALL__", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try {
      call = parse(event.detail);
    } catch (e) {
      return;
    }
    if (!call || typeof call.id !== "number") return;
    const cmd = String(call.cmd);
    if (typeof call.bytes === "string") send(call.id, stringify({ key, cmd, bytes: call.bytes }));
    else if (typeof call.parts === "number" && call.parts > 0) {
      const parts = { id: call.id, cmd, left: call.parts, texts: [] };
      // A long record push goes on piece by piece as its texts come, so the core reads the
      // first while the page still writes the rest. The length the page gives only chooses
      // the way: a push it called long is still pieces, one it called short is measured.
      if (typeof call.total === "number" && call.total > __CHUNK__ && __PUSHES__.includes(cmd))
        parts.pieces = pieces(parts, call.total);
      parted.set(call.id, parts);
    } else waiting.push({ id: call.id, cmd });
  });
  // Arguments written as a run of texts come one text an event, each after an event naming its
  // call: no whole text of tens of MiB is made on this side, and no text is copied to add the
  // id (a string read in another world is the same string, while a joined one would be
  // copied again when first read).
  const parted = new Map();
  let partOf;
  document.addEventListener("__PART_OF__", (event) => {
    partOf = typeof event.detail === "number" ? parted.get(event.detail) : undefined;
  });
  document.addEventListener("__PART__", (event) => {
    const call = partOf;
    partOf = undefined;
    if (!call || typeof event.detail !== "string") return;
    const last = --call.left === 0;
    if (last) parted.delete(call.id);
    if (call.pieces) {
      call.pieces.feed(event.detail, last);
      if (last) call.pieces.end();
      return;
    }
    call.texts.push(event.detail);
    if (last) hand(call, call.texts);
  });
  document.addEventListener("__ARGS__", (event) => {
    const call = waiting.pop();
    if (!call || typeof event.detail !== "string") return;
    hand(call, [event.detail]);
  });
  const hand = (call, texts) => {
    let total = 0;
    for (const t of texts) total += t.length;
    if (total <= __CHUNK__ || !__PUSHES__.includes(call.cmd)) {
      const head = '{"key":"' + key + '","cmd":' + stringify(call.cmd) + ',"args":';
      // Refused by its length here, as the core would refuse it, before a byte is copied to
      // it: handing the web view a message of 100 MiB takes it tens of seconds.
      if (head.length + total + 1 > (__LARGE__.includes(call.cmd) ? __MAX_LARGE__ : __MAX_SMALL__)) {
        reply(call.id, stringify({ ok: false, value: "refused" }));
        return;
      }
      send(call.id, head + texts.join("") + "}");
      return;
    }
    const out = pieces(call, total);
    texts.forEach((text, i) => out.feed(text, i === texts.length - 1));
    out.end();
  };
  // A long record push goes in pieces: each text as it is when it fits (the page's texts are
  // a piece's worth each), else cut; never ending in the first half of a surrogate pair,
  // which goes on with what follows. The last piece's answer is the call's.
  function pieces(call, total) {
    let seq = 0, held, carry = "";
    const out = (part) => {
      if (held !== undefined) post({ key, cmd: call.cmd, push: call.id, seq: seq++, last: false, total, part: held }).catch(() => {});
      held = part;
    };
    return {
      feed(next, final) {
        const text = carry === "" ? next : carry + next;
        carry = "";
        for (let at = 0; at < text.length; ) {
          let end = Math.min(text.length, at + __CHUNK__);
          const unit = text.charCodeAt(end - 1);
          if (!(final && end === text.length) && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
          if (end === at) {
            carry = text.slice(at);
            break;
          }
          out(at === 0 && end === text.length ? text : text.slice(at, end));
          at = end;
        }
      },
      end() {
        send(call.id, { key, cmd: call.cmd, push: call.id, seq: seq++, last: true, total, part: held === undefined ? "" : held });
      },
    };
  }
})();
)JS";

// The page's side, run in the page's own world: window.quorvanel, which hands calls to the
// bridge's script and holds no secret.
constexpr std::string_view kPageScript = R"JS((() => {
  "use strict";
  if (window.top !== window || window.quorvanel) return;
  const listeners = new Map();
  const pending = new Map();
  let next = 1;

  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };

  document.addEventListener("__REPLY__", (event) => {
    if (typeof event.detail !== "string") return;
    const { id, text } = JSON.parse(event.detail);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      call.reject(String(e));
      return;
    }
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.value);
  });

  // The arguments' JSON text is written here once and carried to the core as it is.
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const call = { id: next++, cmd: String(command) };
      let text;
      try {
        if (args instanceof ArrayBuffer) call.bytes = base64(new Uint8Array(args));
        else if (ArrayBuffer.isView(args))
          call.bytes = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        else {
          text = JSON.stringify(args === undefined ? {} : args);
          if (text === undefined) text = "{}";
        }
      } catch (e) {
        reject(String(e));
        return;
      }
      start(call, text, resolve, reject);
    });
  const start = (call, text, resolve, reject) => {
    pending.set(call.id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("__CALL__", { detail: JSON.stringify(call) }));
    if (text !== undefined) document.dispatchEvent(new CustomEvent("__ARGS__", { detail: text }));
  };
  // Arguments the caller wrote as JSON text already go on as they are; the core parses them.
  // A list of texts stands for their concatenation, handed over text by text.
  const invokeJson = (command, argsJson) =>
    new Promise((resolve, reject) => {
      if (typeof argsJson === "string") {
        start({ id: next++, cmd: String(command) }, argsJson, resolve, reject);
        return;
      }
      if (!Array.isArray(argsJson) || argsJson.length === 0 || argsJson.some((t) => typeof t !== "string")) {
        reject("invokeJson needs the arguments as JSON text");
        return;
      }
      // Short texts go together, a piece's worth at a time: one event each, not one a text.
      // A text goes whole into the next group rather than be cut, unless it is longer than a
      // piece; then it is cut, never between the halves of a pair. The groups are planned
      // first and each joined as it goes out, so the first is on its way while the rest are
      // joined.
      const texts = [];
      let group = [], size = 0, total = 0;
      const close = () => {
        if (group.length > 0) texts.push(group);
        group = [];
        size = 0;
      };
      for (let text of argsJson) {
        while (size + text.length > __CHUNK__) {
          if (size > 0 && text.length <= __CHUNK__) {
            close();
            break;
          }
          let cut = __CHUNK__ - size;
          const unit = text.charCodeAt(cut - 1);
          if (unit >= 0xd800 && unit <= 0xdbff) cut -= 1;
          if (cut > 0) {
            group.push(text.slice(0, cut));
            text = text.slice(cut);
          }
          close();
        }
        group.push(text);
        size += text.length;
      }
      close();
      if (texts.length === 0) texts.push([""]);
      for (const t of argsJson) total += t.length;
      const call = { id: next++, cmd: String(command), parts: texts.length, total };
      pending.set(call.id, { resolve, reject });
      document.dispatchEvent(new CustomEvent("__CALL__", { detail: JSON.stringify(call) }));
      for (const parts of texts) {
        document.dispatchEvent(new CustomEvent("__PART_OF__", { detail: call.id }));
        document.dispatchEvent(new CustomEvent("__PART__", { detail: parts.length === 1 ? parts[0] : parts.join("") }));
      }
    });

  const unlisten = (event, fn) => {
    const set = listeners.get(String(event));
    if (set) set.delete(fn);
  };
  const listen = (event, fn) => {
    if (typeof fn !== "function") throw new TypeError("listen needs a function");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return () => unlisten(name, fn);
  };
  const emit = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const fn of [...set]) {
      try {
        fn({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const api = { invoke, invokeJson, listen, unlisten };
  Object.defineProperty(api, "__emit", { value: emit });
  Object.defineProperty(window, "quorvanel", { value: Object.freeze(api), enumerable: true });
})();
)JS";

// These five names are filled into both scripts, and a call gets through only while both sides use
// the same ones. They land inside double-quoted script strings without escaping, so they must hold
// no quote or backslash.
constexpr std::string_view kCallEvent = "quorvanel-bridge-call";
constexpr std::string_view kArgsEvent = "quorvanel-bridge-args";
constexpr std::string_view kPartEvent = "quorvanel-bridge-part";
constexpr std::string_view kPartOfEvent = "quorvanel-bridge-part-of";
constexpr std::string_view kReplyEvent = "quorvanel-bridge-reply";

// The search resumes after the inserted text, so a replacement that happens to contain the
// placeholder is not replaced again. `what` must not be empty: an empty search text matches at
// every position and the loop would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// Differences are gathered with OR over the whole length instead of stopping at the first one, so
// the time taken does not tell how many leading characters were right. Only a difference in length
// returns early.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Strict decoder for the standard alphabet, as the page's btoa writes it: no line breaks, no
// blanks, and padding required. "TWE=" has the values 19, 22, 4 and one pad, which make 0x4D6100
// and so the two bytes 4D 61. Empty text gives empty bytes, not a failure.
std::optional<Bytes> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Whole groups of four are required, which also keeps text[i + j] below within bounds.
  if (text.size() % 4) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // An equals sign counts as padding only in the last two places of the last group. Once one
      // was seen, `pad` makes any other character fail, so "TQ=A" is refused while "TQ==" gives
      // one byte.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad || (v[j] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    // Four values of six bits make 24 bits, or three bytes. Padded places were set to 0 above, so
    // the sum is defined, and the bytes they stand for are left out below: one pad drops the third
    // byte, two drop the second as well.
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace

bool same_bridge_key(std::string_view a, std::string_view b) { return same_key(a, b); }

// Sixteen random bytes become 32 lowercase hex digits. That alphabet matters elsewhere:
// bridge_script puts the key into a script string unescaped, and head_command takes the first
// quote after the key's start as its end.
std::string make_bridge_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped. A
  // failure throws, so that no key is made from an array still partly zero.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) throw std::runtime_error("no randomness for the bridge key");
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // The width of two keeps leading zeros: byte 7 becomes "07", and the key's length never varies.
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Fills the world script's placeholders by plain text replacement. The key goes in unescaped, so
// it must hold no quote or backslash, as one from make_bridge_key does.
std::string bridge_script(std::string_view key) {
  std::string s(kWorldScript);
  replace_all(s, "__KEY__", key);
  replace_all(s, "__HANDLER__", kHandlerName);
  replace_all(s, "__CALL__", kCallEvent);
  replace_all(s, "__ARGS__", kArgsEvent);
  // The order of these two does not matter: "__PART__" does not occur inside "__PART_OF__", where
  // a single underscore follows PART.
  replace_all(s, "__PART_OF__", kPartOfEvent);
  replace_all(s, "__PART__", kPartEvent);
  replace_all(s, "__REPLY__", kReplyEvent);
  replace_all(s, "__CHUNK__", std::to_string(kBridgeChunkLength));
  // This list must name the same commands as kRecordPushes below. PushAssembler::add refuses the
  // pieces of a command that is only here, and one that is only there would have its long pushes
  // sent as a single message, held to that message's limit.
  replace_all(s, "__PUSHES__", R"(["update_macros", "update_profiles"])");
  std::string large = "[";
  // The list starts as "[" with size 1, so the first name gets no comma and later ones do:
  // ["update_macros", "patch_macros", and so on. Names are not escaped here.
  for (std::string_view name : kLargeMessages) large += (large.size() > 1 ? ", \"" : "\"") + std::string(name) + "\"";
  replace_all(s, "__LARGE__", large + "]");
  // The script compares its message's length in UTF-16 units with these numbers, 268435456 and
  // 16777216, just as check_bridge_message_size does, so both sides refuse at the same length.
  replace_all(s, "__MAX_LARGE__", std::to_string(kMaxBridgeMessage));
  replace_all(s, "__MAX_SMALL__", std::to_string(kMaxSmallBridgeMessage));
  return s;
}

// Fills the page script with the same event names as bridge_script, but neither key nor handler
// name, since page code can read this script's surroundings.
std::string bridge_page_script() {
  std::string s(kPageScript);
  replace_all(s, "__CALL__", kCallEvent);
  replace_all(s, "__ARGS__", kArgsEvent);
  replace_all(s, "__PART_OF__", kPartOfEvent);
  replace_all(s, "__PART__", kPartEvent);
  replace_all(s, "__REPLY__", kReplyEvent);
  // Both scripts must get the same length. The page groups its texts up to 262144 units, so the
  // world script can pass each group on as one piece without cutting it again.
  replace_all(s, "__CHUNK__", std::to_string(kBridgeChunkLength));
  return s;
}

namespace {

// The commands that push whole record sets, tens of MiB at a time: they read their records
// straight from the fast parser's document.
constexpr std::string_view kRecordPushes[] = {"update_macros", "update_profiles"};

// The command a message's head names: the bridge's script writes the key, then the command,
// first. None when the head is cut before it or has any other shape.
std::optional<std::string_view> head_command(std::string_view head) {
  // These two texts mirror what the world script writes, both when it joins the head by hand and
  // when it stringifies {key, cmd, bytes}: key first, then cmd, with no blanks. Another order or
  // spacing there would make every head unreadable here.
  constexpr std::string_view kKeyStart = R"({"key":")";
  constexpr std::string_view kCmdStart = R"(","cmd":")";
  if (!head.starts_with(kKeyStart)) return std::nullopt;
  head.remove_prefix(kKeyStart.size());
  const auto key_end = head.find('"');
  if (key_end == std::string_view::npos || head.substr(key_end).rfind(kCmdStart, 0) != 0) return std::nullopt;
  // With {"key":"ab","cmd":"run_script", the key ends at 2, and 2 + 9 characters are removed,
  // which leaves run_script", and a name of 10 characters.
  head.remove_prefix(key_end + kCmdStart.size());
  const auto cmd_end = head.find('"');
  // A name cut off by the end of the head is not guessed at. With a key of 32 digits, 49
  // characters come before the name, so a head of 256 has room for a name of 206 and its closing
  // quote.
  if (cmd_end == std::string_view::npos) return std::nullopt;
  const std::string_view command = head.substr(0, cmd_end);
  // An escaped name is no command of ours.
  if (command.find('\\') != std::string_view::npos) return std::nullopt;
  // The result is a view into the caller's text, not a copy, and must not outlive it.
  return command;
}

// The call, when the message is a record push the fast parser reads whole. None leaves the
// message to the plain parser, which answers every other case as before.
std::optional<BridgeCall> parse_record_push(std::string_view text, std::string_view key) {
  // A text over the limit is left to the plain parser, which puts the sizes into its error. The
  // same goes for each refusal below: None is not an error, it only costs a second parse.
  if (text.size() > kMaxBridgeMessage) return std::nullopt;
  auto parsed = ParsedArgs::parse(text, kMaxJsonDepth);
  if (!parsed) return std::nullopt;
  simdjson::dom::element k, cmd, args, bytes;
  std::string_view command;
  // A message that has `bytes` is turned away even if it has `args` too, because parse_message
  // lets `bytes` win and both ways must agree.
  if (!parsed->find("key", k) || !parsed->find("cmd", cmd) || cmd.get_string().get(command) != simdjson::SUCCESS ||
      !k.is_string() || parsed->find("bytes", bytes) || !parsed->find("args", args))
    return std::nullopt;
  if (std::find(std::begin(kRecordPushes), std::end(kRecordPushes), command) == std::end(kRecordPushes))
    return std::nullopt;
  if (!same_key(std::string_view(k), key)) return std::nullopt;  // the plain parser says "wrong key"
  BridgeCall call;
  // The name is copied before `parsed` is moved away, since `command` is a view into text that the
  // parsed document holds.
  call.command = std::string(command);
  call.payload = Payload(std::move(parsed));
  return call;
}

}  // namespace

std::size_t bridge_message_limit(std::string_view command) {
  return std::find(std::begin(kLargeMessages), std::end(kLargeMessages), command) != std::end(kLargeMessages)
             ? kMaxBridgeMessage
             : kMaxSmallBridgeMessage;
}

Status check_bridge_message_size(std::string_view head, std::size_t length) {
  // A head without a readable command is looked up as an empty name, which matches nothing in the
  // list and so gets the smaller limit.
  const std::size_t limit = bridge_message_limit(head_command(head).value_or(std::string_view()));
  // A length equal to the limit passes. A message of 20000000 units passes for run_script, but
  // fails for a name outside the list, whose limit is 16777216.
  if (length > limit)
    return err(fmt::format("not a bridge message: at least {} bytes is over the limit of {} bytes", length, limit));
  return {};
}

namespace {
Result<BridgeCall> parse_message(std::string_view text, std::string_view key);
}

Result<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key) {
  auto call = parse_message(text, key);
  // The bridge's script writes the arguments' text as the page gave it: a second `cmd`
  // member in it would name a command the size check never saw.
  if (call) {
    // For {"key":"...","cmd":"a","args":{},"cmd":"b"} the head names a; if the parser settled on
    // b, the call is refused. No comparison is made when the head names no command. substr
    // shortens itself to a text under 256 characters.
    const auto head = head_command(text.substr(0, kBridgeHeadLength));
    if (head && *head != call->command) return err("not a bridge message");
  }
  return call;
}

namespace {

Result<BridgeCall> parse_message(std::string_view text, std::string_view key) {
  // The fast way is tried first, and what it returns is final. Whatever it declines is parsed from
  // the start below, where the error texts are made.
  if (auto push = parse_record_push(text, key)) return std::move(*push);
  auto parsed = parse_outside_json(text, kMaxBridgeMessage);
  if (!parsed) {
    // Malformed text says no more than that; a bound that was hit says which.
    if (parsed.error().starts_with("invalid JSON")) return err("not a bridge message");
    // Which answer the page gets depends on how parse_outside_json words its errors: a text
    // beginning with "invalid JSON" was reduced to the short form above, and only other errors
    // reach this line.
    return err("not a bridge message: " + parsed.error());
  }
  Json& message = *parsed;
  if (!message.is_object()) return err("not a bridge message");
  auto k = message.find("key");
  auto cmd = message.find("cmd");
  if (k == message.end() || !k->is_string() || cmd == message.end() || !cmd->is_string())
    return err("not a bridge message");
  // The key is compared after the shape is known to be right and before the payload is touched, so
  // a malformed message gives "not a bridge message" even if its key is wrong too. get_ref reads
  // the string in place, without a copy.
  if (!same_key(k->get_ref<const std::string&>(), key)) return err("wrong key");
  BridgeCall call;
  call.command = cmd->get<std::string>();
  // `bytes` takes precedence over `args`. Its text must be valid base64, or the whole message
  // fails.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_string()) return err("not a bridge message");
    auto decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return err("not a bridge message");
    call.payload = Payload(std::move(*decoded));
  } else if (auto args = message.find("args"); args != message.end()) {
    // Moving empties the member inside `message`, which is dropped on return, so large arguments
    // are not copied.
    call.payload = Payload(std::move(*args));
  } else {
    // With neither member present, the command still gets an object, an empty one.
    call.payload = Payload(Json::object());
  }
  return call;
}

}  // namespace

// The text's pages are settled while the string still owns its memory, because erase frees it. The
// erase also invalidates `at` and the iterators after it, so callers must not use theirs again.
void PushAssembler::close(std::vector<Open>::iterator at) {
  settle_huge_pages(at->text.data(), at->text.capacity());
  open_.erase(at);
}

// Pushes go one by one through close, not through a plain clear of the vector, so that each text
// is settled before it is freed. The destructor relies on this too.
void PushAssembler::clear() {
  while (!open_.empty()) close(open_.begin());
}

// Piece 0 opens a push and decides how it is read: handed to a StreamedPush part by part, or
// joined into one message text. Later pieces must match the open push in number, order and
// command. Any failure drops the whole push, and its remaining pieces then fail as belonging to no
// open push.
Result<std::optional<BridgeCall>> PushAssembler::add(BridgeChunk chunk, const PushReaders& readers) {
  auto found = std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.push == chunk.push; });
  // `found` is captured by reference, so the lambda sees the entry that is opened further down.
  // After it ran, `found` may be invalid, which is why each use returns at once.
  const auto drop = [&](std::string why) -> Result<std::optional<BridgeCall>> {
    if (found != open_.end()) close(found);
    return err("not a bridge message: " + why);
  };
  if (std::find(std::begin(kRecordPushes), std::end(kRecordPushes), chunk.command) == std::end(kRecordPushes))
    return drop("a command that pushes no records came in pieces");
  if (chunk.seq == 0) {
    // Piece 0 under a number that is already open starts that push over, and what had come before
    // is dropped.
    if (found != open_.end()) close(found);
    // New pushes are added at the end and erasing keeps the order, so the first entry is the
    // oldest.
    if (open_.size() >= kMaxOpenPushes) close(open_.begin());
    // The joined text is a message of its own without a key: parts [1, and 2] end as
    // {"cmd":"update_macros","args":[1,2]}. The command needs no escaping, since it was found in
    // kRecordPushes above.
    Open fresh{chunk.push, chunk.command, 0, R"({"cmd":")" + chunk.command + R"(","args":)"};
    // The size is counted apart from the text, because a streamed push never adds its parts to the
    // text but is held to the same limit. For update_macros it starts at 30.
    fresh.size = fresh.text.size();
    // Streaming needs a reader for the command, more than one piece, and a first part that
    // StreamedPush accepts. Otherwise the parts are joined. The part is examined here before it is
    // moved away below.
    if (auto reader = readers ? readers(chunk.command) : nullptr;
        reader && !chunk.last && StreamedPush::streams(chunk.part, *reader))
      fresh.stream = std::make_shared<StreamedPush>(chunk.command, std::move(reader));
    // Room for the whole at once (within reason), so the joined text is not copied as it grows.
    if (!fresh.stream && chunk.total > 0) {
      // `total` is a number the page gave, so it only sizes the reservation: the cap of 1 GiB is
      // applied before the cast, which keeps the cast in range. The 64 extra bytes cover the head
      // and the closing brace. Text with many non-ASCII characters takes more bytes than units and
      // may still outgrow this.
      fresh.text.reserve(static_cast<std::size_t>(std::min(chunk.total + 64, double(std::size_t{1} << 30))));
      advise_huge_pages(fresh.text.data(), fresh.text.capacity());
    }
    // Moving the string hands over its buffer, so the address that was advised stays the same.
    // `found` is set afresh afterwards because push_back may move the entries.
    open_.push_back(std::move(fresh));
    found = std::prev(open_.end());
  } else if (found == open_.end()) {
    // This also meets the late pieces of a push that was dropped for an error or to make room;
    // nothing is open under that number, so only the error is returned.
    return drop("a piece of a push that is not open");
  }
  Open& push = *found;
  // A new push expects 0, so its first piece passes this same test. A repeated piece fails just as
  // a skipped one does.
  if (chunk.seq != push.next_seq || chunk.command != push.command) return drop("a piece out of order");
  // The extra 1 is the closing brace that the last piece adds, so the finished text may be exactly
  // kMaxBridgePush long.
  if (push.size + chunk.part.size() + 1 > kMaxBridgePush)
    return drop(fmt::format("the push is over the limit of {} bytes", kMaxBridgePush));
  // Counted before the part is moved into the stream, after which its size could no longer be
  // relied on.
  push.size += chunk.part.size();
  push.next_seq += 1;
  if (push.stream) {
    push.stream->add(std::move(chunk.part));
    if (!chunk.last) return std::optional<BridgeCall>();
    // Called after the last part was added, and before the stream leaves in the payload.
    push.stream->finish();
    BridgeCall call;
    call.command = std::move(push.command);
    call.payload = Payload(std::move(push.stream));
    // Erased without close: the stream was moved out, and a streamed push's text holds just the
    // head, for which no huge pages were advised.
    open_.erase(found);
    return std::optional<BridgeCall>(std::move(call));
  }
  // A text that outgrows its room moves: its advice goes first (see settle_huge_pages).
  if (push.text.size() + chunk.part.size() + 1 > push.text.capacity())
    settle_huge_pages(push.text.data(), push.text.capacity());
  // The test above counts the closing brace as well, so adding it later cannot move a text whose
  // advice was not settled first.
  push.text += chunk.part;
  if (!chunk.last) return std::optional<BridgeCall>();
  push.text += '}';
  // Done before the text moves into the payload, since after that this class no longer reaches its
  // memory.
  settle_huge_pages(push.text.data(), push.text.capacity());
  BridgeCall call;
  call.command = std::move(push.command);
  call.payload = Payload(MessageText{std::move(push.text)});
  // Erased directly, as the text was settled above and now belongs to the call.
  open_.erase(found);
  return std::optional<BridgeCall>(std::move(call));
}

// value_text must already be valid JSON, since it is put in without escaping: a successful [1]
// gives {"ok":true,"value":[1]}. The page script parses this and resolves or rejects the promise
// by `ok`.
std::string reply_text(const Reply& reply) {
  // The value goes in as the core wrote it, so an object keeps its declared member order.
  std::string out = reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  out += reply.value_text();
  out += '}';
  return out;
}

// The payload is encoded twice on purpose: its JSON text becomes a string literal, which __emit
// parses again. Event saved with {"n":1} gives __emit("saved", "{\"n\":1}"). The leading test
// makes the script do nothing in a page without window.quorvanel.
std::string event_script(std::string_view event, std::string_view payload_json) {
  // Both go in as string literals (JSON strings with every non-ASCII character escaped), so
  // no text from either side can end up as script.
  const auto literal = [](std::string_view s) {
    // The arguments ask for one line, ASCII output and replacement of invalid UTF-8. With the
    // library's default handler a bad byte would throw here; this way it becomes U+FFFD and the
    // event still goes out.
    return Json(std::string(s)).dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  return fmt::format("window.quorvanel && window.quorvanel.__emit({}, {});", literal(event), literal(payload_json));
}

}  // namespace vornic::shell::gtk
