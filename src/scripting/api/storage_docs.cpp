// The documentation record of the Storage global.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

// Describes the same four methods, in the same order, that install_storage registers. Nothing here
// is tied to those functions by the compiler, so a change to a name, argument or null case there
// has to be repeated in this text.
ApiModuleDoc storage_docs() {
  ApiModuleDoc doc;
  doc.name = "Storage";

  auto set_string = ApiMethodDoc("SetString")
                        .param("key", "string", "Storage key.")
                        .param("value", "string", "String value to store.");
  // The scope comes from the file path, which install_storage derives from the script's id.
  set_string.description =
      "Persists a string value under the given key. Data is scoped to the current script.\n"
      "Values are stored locally for fast access and synced to the server in the background.";
  set_string.examples = {
      "Storage.SetString(\"count\", \"42\");\nStorage.SetString(\"lastRun\", new Date().toISOString());"};

  auto get_string = ApiMethodDoc("GetString").param("key", "string", "Storage key.");
  get_string.description = "Retrieves a previously stored string value.";
  // The native getter also answers `null` when the key holds something other than a string, such
  // as a number put there by SetObject.
  get_string.remarks = "ALWAYS check for `null` \u2014 the return value is `null` when the key has never been set.";
  get_string.returns = "string | null";
  get_string.returns_description = "The stored string, or `null` if the key does not exist.";
  get_string.examples = {
      "const count = Storage.GetString(\"count\");\nif (count !== null) {\n  Console.Log(\"Count: \" + count);\n}"};

  // Typed `unknown` because the value goes through JSON.stringify: a Date is stored as its ISO
  // string, and a bare function or undefined is stored as null.
  auto set_object = ApiMethodDoc("SetObject")
                        .param("key", "string", "Storage key.")
                        .param("value", "unknown", "Any JSON-serializable value (object, array, number, etc.).");
  set_object.description = "Persists a JSON-serializable object under the given key.";
  set_object.examples = {"Storage.SetObject(\"prefs\", { delay: 100, enabled: true });"};

  auto get_object = ApiMethodDoc("GetObject").param("key", "string", "Storage key.");
  // T is the script author's claim about the shape; the native method does not check it, and
  // without it the result is `unknown`.
  get_object.type_params = "<T = unknown>";
  get_object.description = "Retrieves a previously stored object.";
  get_object.remarks =
      "ALWAYS check for `null` \u2014 the return value is `null` when the key has never been set. The returned "
      "value is a plain deserialized JS object; prototype methods are not preserved.";
  get_object.returns = "T | null";
  get_object.returns_description = "The deserialized object, or `null` if the key does not exist.";
  get_object.examples = {
      "const prefs = Storage.GetObject<{ delay: number; enabled: boolean }>(\"prefs\");\n"
      "if (prefs !== null) {\n  Console.Log(\"Delay: \" + prefs.delay);\n}"};

  // The locals are moved from here, so each record must be complete before this line.
  doc.methods = {std::move(set_string), std::move(get_string), std::move(set_object), std::move(get_object)};
  return doc;
}

}  // namespace vornic::scripting::api
