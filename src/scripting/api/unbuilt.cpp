// Modules whose methods are not built yet: each installs an empty global of its name, so a
// script sees every global from its first statement, and documents an empty interface.
// A module that is built defines its two functions in its own file and leaves this one.
#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"

namespace vornic::scripting::api {

namespace {
void empty_global(JSContextRef ctx, const char* name) { ApiObjectBuilder(name, ctx).register_global(); }
ApiModuleDoc empty_module(const char* name) {
  ApiModuleDoc doc;
  doc.name = name;
  return doc;
}
}  // namespace

void install_hotkey(JSContextRef ctx, const records::Uuid&, const ScriptCallbacksPtr&) {
  empty_global(ctx, "Hotkey");
}
void install_hotstring(JSContextRef ctx, const ScriptCallbacksPtr&) { empty_global(ctx, "Hotstring"); }

ApiModuleDoc hotkey_docs() { return empty_module("Hotkey"); }
ApiModuleDoc hotstring_docs() { return empty_module("Hotstring"); }

}  // namespace vornic::scripting::api
