// The documentation records of the script API and the declaration text the script editor
// checks scripts against, made from them once per process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::scripting {

// One parameter of a method, or one field of an interface type.
struct ApiParamDoc {
  std::string name;
  std::string type;  // printed verbatim
  std::string description;
  bool optional = false;
};

struct ApiMethodDoc {
  std::string name;
  std::string description;  // may hold several lines
  std::string remarks;
  std::vector<std::string> examples;
  std::vector<ApiParamDoc> params;
  std::string returns = "void";
  std::string returns_description;
  std::string type_params;  // printed verbatim between the name and "("

  explicit ApiMethodDoc(std::string method_name) : name(std::move(method_name)) {}
  ApiMethodDoc param(std::string param_name, std::string type, std::string text) &&;
  ApiMethodDoc optional_param(std::string param_name, std::string type, std::string text) &&;
};

struct ApiTypeDoc {
  std::string name;
  std::string description;
  std::vector<ApiParamDoc> fields;

  ApiTypeDoc field(std::string field_name, std::string type, std::string text) &&;
  ApiTypeDoc optional_field(std::string field_name, std::string type, std::string text) &&;
};

struct ApiModuleDoc {
  std::vector<ApiTypeDoc> types;
  std::string name;
  std::vector<ApiMethodDoc> methods;
  // When present, the module's whole contribution, printed unchanged.
  std::optional<std::string> raw_declarations;
};

// A documentation comment of `text` indented by two blanks per level: one line as
// "/** line */", several as a block; nothing for an empty text.
void write_doc_comment(std::string& out, std::string_view text, int level);

// The declaration text of `modules`, in their order.
std::string render_api_declarations(const std::vector<ApiModuleDoc>& modules);

// Makes the thirteen modules' records and renders them.
std::string build_api_type_definitions();
// The text of build_api_type_definitions, made on first use (once, also when first asked
// from several threads at once) and kept for the life of the process.
const std::string& api_type_definitions();

}  // namespace vornic::scripting
