#include "shell/gtk/bridge_message.h"

#include <glib.h>

#include <cmath>
#include <optional>
#include <string>

namespace vornic::shell::gtk {

namespace {

// Runs `source`, a function of the message text and a number, in the value's own context.
JSCValue* call_on_text(JSCValue* text, const char* source, int number) {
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

}  // namespace

Result<BridgeCall> read_bridge_message(JSCValue* value, std::string_view key) {
  if (value == nullptr || !jsc_value_is_string(value)) return err("not a bridge message");
  const auto length = text_length(value);
  if (!length) return err("not a bridge message");
  if (auto fits = check_bridge_message_size(text_head(value, static_cast<int>(kBridgeHeadLength)), *length);
      !fits)
    return err(fits.error());
  char* text = jsc_value_to_string(value);
  if (text == nullptr) return err("not a bridge message");
  auto call = parse_bridge_message(text, key);
  g_free(text);
  return call;
}

}  // namespace vornic::shell::gtk
