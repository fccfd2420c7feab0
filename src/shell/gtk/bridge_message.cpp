/*
 * Reads the messages a page's script posts as JavaScriptCore values, in two forms: an object
 * carrying one piece of text, which is_bridge_chunk recognises, and a single string. Both readers
 * measure the text inside the script engine first, so an oversized one is refused without being
 * converted whole. A member of the wrong type is treated like a missing one. Values fetched or
 * computed here are owned and have to be released on each way out.
 */
#include "shell/gtk/bridge_message.h"

#include <glib.h>

#include <cmath>

#include <fmt/format.h>
#include <optional>
#include <string>

namespace vornic::shell::gtk {

namespace {

// Runs `source`, a function of the message text and a number, in the value's own context.
JSCValue* call_on_text(JSCValue* text, const char* source, int number) {
  // Borrowed from the value, so it is not released, unlike fn and the result, which the caller
  // releases.
  JSCContext* context = jsc_value_get_context(text);
  JSCValue* fn = jsc_context_evaluate(context, source, -1);
  JSCValue* out = nullptr;
  if (fn != nullptr && jsc_value_is_function(fn))
    out = jsc_value_function_call(fn, JSC_TYPE_VALUE, text, G_TYPE_INT, number, G_TYPE_NONE);
  if (fn != nullptr) g_object_unref(fn);
  return out;
}

// The text's length in UTF-16 units, read without converting it.
std::optional<std::size_t> text_length(JSCValue* text) {
  JSCValue* length = call_on_text(text, "(s, _) => s.length", 0);
  if (length == nullptr) return std::nullopt;
  std::optional<std::size_t> out;
  if (jsc_value_is_number(length)) {
    const double n = jsc_value_to_double(length);
    // Converting a NaN, infinite or negative double to an unsigned integer is undefined, hence the
    // test first.
    if (std::isfinite(n) && n >= 0) out = static_cast<std::size_t>(n);
  }
  g_object_unref(length);
  return out;
}

// The first `count` characters, converted alone.
std::string text_head(JSCValue* text, int count) {
  JSCValue* head = call_on_text(text, "(s, n) => s.slice(0, n)", count);
  if (head == nullptr) return {};
  std::string out;
  if (jsc_value_is_string(head)) {
    char* chars = jsc_value_to_string(head);
    out = chars ? chars : "";
    g_free(chars);
  }
  g_object_unref(head);
  return out;
}

// The text of a string member; none when absent or no string.
std::optional<std::string> text_member(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  // Script conversion rules are not applied: a member holding the number 5 gives none, not "5".
  if (v != nullptr && jsc_value_is_string(v)) {
    char* chars = jsc_value_to_string(v);
    if (chars != nullptr) out = std::string(chars);
    g_free(chars);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// A whole number member at least 0, below 2^53; none otherwise.
std::optional<double> count_member(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<double> out;
  if (v != nullptr && jsc_value_is_number(v)) {
    const double n = jsc_value_to_double(v);
    // From 2^53 on, doubles cannot tell neighbouring whole numbers apart (2^53 + 1 reads as 2^53),
    // so a count there could be off by one; 1.5 fails the floor test.
    if (std::isfinite(n) && n >= 0 && n < 9007199254740992.0 && std::floor(n) == n) out = n;
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

std::optional<bool> bool_member(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<bool> out;
  if (v != nullptr && jsc_value_is_boolean(v)) out = jsc_value_to_boolean(v) != FALSE;
  if (v != nullptr) g_object_unref(v);
  return out;
}

}  // namespace

bool is_bridge_chunk(JSCValue* value) {
  return value != nullptr && jsc_value_is_object(value) && !jsc_value_is_string(value);
}

Result<BridgeChunk> read_bridge_chunk(JSCValue* value, std::string_view key) {
  if (!is_bridge_chunk(value)) return err("not a bridge message");
  const auto k = text_member(value, "key");
  const auto cmd = text_member(value, "cmd");
  const auto push = count_member(value, "push");
  const auto seq = count_member(value, "seq");
  const auto total = count_member(value, "total");
  const auto last = bool_member(value, "last");
  // total is not demanded: absent or malformed, it becomes 0 below.
  if (!k || !cmd || !push || !seq || !last) return err("not a bridge message");
  // Compared before the piece is fetched, so a message with the wrong key costs no work on its
  // text.
  if (!same_bridge_key(*k, key)) return err("wrong key");
  JSCValue* part = jsc_value_object_get_property(value, "part");
  if (part == nullptr || !jsc_value_is_string(part)) {
    if (part != nullptr) g_object_unref(part);
    return err("not a bridge message");
  }
  // Judged by its length before it is converted.
  const auto length = text_length(part);
  // The limit counts UTF-16 units; a unit can take three bytes in UTF-8, so chunk.part may hold up
  // to three times as many bytes.
  if (!length || *length > kBridgeChunkLength) {
    g_object_unref(part);
    return err(fmt::format("not a bridge message: a piece is over the limit of {} characters", kBridgeChunkLength));
  }
  BridgeChunk chunk;
  char* chars = jsc_value_to_string(part);
  // chars is a separate copy, so part can go before the null test and needs no release on the
  // paths after it.
  g_object_unref(part);
  if (chars == nullptr) return err("not a bridge message");
  chunk.part = chars;
  g_free(chars);
  chunk.command = *cmd;
  chunk.push = *push;
  chunk.seq = *seq;
  chunk.total = total.value_or(0);
  chunk.last = *last;
  return chunk;
}

Result<BridgeCall> read_bridge_message(JSCValue* value, std::string_view key) {
  if (value == nullptr || !jsc_value_is_string(value)) return err("not a bridge message");
  const auto length = text_length(value);
  if (!length) return err("not a bridge message");
  // The size check sees a short head of the text and the full length, and the whole text is
  // converted only once it has passed.
  if (auto fits = check_bridge_message_size(text_head(value, static_cast<int>(kBridgeHeadLength)), *length); !fits)
    return err(fits.error());
  char* text = jsc_value_to_string(value);
  if (text == nullptr) return err("not a bridge message");
  auto call = parse_bridge_message(text, key);
  g_free(text);
  return call;
}

}  // namespace vornic::shell::gtk
