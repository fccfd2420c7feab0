/*
 * Gives a script four methods over one state file whose path is worked out at installation.
 * Initial keys are merged into that file first, then the setter and getter closures are
 * registered, each holding its own copy of the path. A setter converts its arguments and hands the
 * value to set_script_state_value together with the app, while a getter loads the file again on
 * each call. With no data folder the methods still exist: reads give null and writes throw.
 */
#include "scripting/api/storage.h"

#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"
#include "scripting/script_state.h"
#include "shell/log.h"
#include "shell/outside_json.h"

namespace vornic::scripting::api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kStorageTarget = "vornic::scripting::api::storage";
constexpr std::string_view kNoDataDir = "Storage unavailable: no data dir";

using StatePath = std::optional<fs::path>;

// A property getter that throws reports through `exception`, so callers test that before they use
// the returned value.
JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef* exception) {
  js::String key(name);
  return JSObjectGetProperty(ctx, object, key.get(), exception);
}

// Copies into the file every key of `initial` that the file lacks; the file's own values win.
void merge_initial_state(const fs::path& path, const records::Uuid& id, const json& initial) {
  StoredState stored = read_script_storage(path);
  bool inserted = false;
  for (const auto& [key, value] : initial.items()) {
    // Only the key counts, so a stored null also wins. File {"a":1} with initial {"a":5,"b":2}
    // becomes {"a":1,"b":2}.
    if (stored.state.contains(key)) continue;
    stored.state.emplace(key, value);
    inserted = true;
  }
  // Once the file has all the initial keys, later installs write nothing. A failed save is only
  // logged, and installation goes on.
  if (!inserted) return;
  if (auto saved = save_script_storage(path, stored); !saved)
    log::warn(kStorageTarget, "Script {} initial state not stored: {}", id.to_string(), saved.error());
}

js::NativeFn setter(shell::App app, StatePath path, records::Uuid id, bool as_object) {
  return [app = std::move(app), path = std::move(path), id, as_object](const js::Call& call) -> JSValueRef {
    JSValueRef thrown = nullptr;
    auto key = call.arg_text(0);
    if (!key) return nullptr;
    json value;
    if (as_object) {
      auto text = stringify_js_value(call.ctx, call.arg(1), &thrown);
      // The script's own exception, such as the TypeError for a circular object, is passed on
      // unchanged.
      if (!text) return call.rethrow(thrown);
      // What stringify gives that is not JSON (the text "undefined") is stored as null; a
      // value deeper than the file can hold is refused, not cut.
      auto parsed = shell::parse_outside_json(*text, text->size(), kStoredValueMaxDepth);
      if (parsed) {
        // The too-deep case is told apart by its error text alone, so the depth here must equal
        // the one given to the parser. Other parse errors leave `value` as null.
        value = std::move(*parsed);
      } else if (parsed.error() == shell::too_deep_text(kStoredValueMaxDepth)) {
        return call.throw_error(value_too_deep_text(*key));
      }
    } else {
      auto text = call.arg_text(1);
      if (!text) return nullptr;
      value = std::move(*text);
    }
    // Checked after both conversions, so a bad argument is reported before the lack of a data
    // folder.
    if (!path) return call.throw_error(kNoDataDir);
    if (auto stored = set_script_state_value(app, *path, id, *key, std::move(value)); !stored)
      return call.throw_error(stored.error());
    return call.undefined();
  };
}

js::NativeFn getter(StatePath path, bool as_object) {
  return [path = std::move(path), as_object](const js::Call& call) -> JSValueRef {
    auto key = call.arg_text(0);
    if (!key) return nullptr;
    if (!path) return JSValueMakeNull(call.ctx);
    ScriptState state = load_script_storage(*path);
    auto found = state.find(*key);
    if (found == state.end()) return JSValueMakeNull(call.ctx);
    if (!as_object) {
      // The two pairs share one key space. SetObject("n", 5) makes GetString("n") null, while
      // SetString("n", "42") makes GetObject("n") the string "42", not a number.
      if (!found->second.is_string()) return JSValueMakeNull(call.ctx);
      return js::make_string(call.ctx, found->second.get_ref<const std::string&>());
    }
    // JSON.parse semantics, not a literal's: a stored "__proto__" member stays an own
    // property and never sets the prototype.
    js::String text(found->second.dump(-1, ' ', false, json::error_handler_t::replace));
    // The dump above replaces invalid UTF-8 instead of throwing. A null pointer here means the
    // text did not parse, and becomes a JS null.
    JSValueRef value = JSValueMakeFromJSONString(call.ctx, text.get());
    return value != nullptr ? value : JSValueMakeNull(call.ctx);
  };
}

}  // namespace

// Looking up `JSON` or `stringify` can run script code if either was redefined as a getter, so the
// exception is tested after each step.
std::optional<std::string> stringify_js_value(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  *exception = nullptr;
  JSValueRef json_value = property(ctx, JSContextGetGlobalObject(ctx), "JSON", exception);
  if (*exception != nullptr) return std::nullopt;
  if (!JSValueIsObject(ctx, json_value)) return "null";
  JSObjectRef json_object = JSValueToObject(ctx, json_value, exception);
  if (*exception != nullptr) return std::nullopt;
  JSValueRef stringify = property(ctx, json_object, "stringify", exception);
  if (*exception != nullptr) return std::nullopt;
  if (!JSValueIsObject(ctx, stringify)) return "null";
  JSObjectRef function = JSValueToObject(ctx, stringify, exception);
  if (*exception != nullptr) return std::nullopt;
  if (!JSObjectIsFunction(ctx, function)) return "null";
  // `JSON` is passed as `this`, and the single argument means no replacer and no indentation.
  JSValueRef result = JSObjectCallAsFunction(ctx, function, json_object, 1, &value, exception);
  if (*exception != nullptr) return std::nullopt;
  if (result == nullptr) return "undefined";
  return js::to_text(ctx, result, exception);
}

void install_storage(JSContextRef ctx, const records::Uuid& id, const DataDir& data_dir, const shell::App& app,
                     const InitialState& initial_state) {
  ApiObjectBuilder builder("Storage", ctx);
  // The folder is made here, for every script with a data folder.
  StatePath path = script_storage_path(data_dir, id);
  if (path && initial_state && initial_state->is_object() && !initial_state->empty())
    merge_initial_state(*path, id, *initial_state);
  // Registered after the merge, so the first read already finds the initial keys. The flag is all
  // that separates the string pair from the object pair.
  builder.method("SetString", setter(app, path, id, false))
      .method("GetString", getter(path, false))
      .method("SetObject", setter(app, path, id, true))
      .method("GetObject", getter(path, true))
      .register_global();
}

}  // namespace vornic::scripting::api
