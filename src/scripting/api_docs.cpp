/*
 * Turns documentation records into TypeScript declarations by appending to one string that is
 * handed down by reference. The chained calls fill a record's list in call order, and the output
 * keeps that order. Each module yields its interface types, then an interface of its methods and a
 * constant of that interface type, unless it brings its own finished text. Descriptions are copied
 * without escaping, so none may contain the end mark of a block comment.
 */
#include "scripting/api_docs.h"

#include "scripting/api/modules.h"
#include "scripting/console.h"

namespace vornic::scripting {

// Callable on a temporary or a moved record only: the record is moved out as the result, so a
// chain such as ApiMethodDoc(name).param(...) ends in a value to store.
ApiMethodDoc ApiMethodDoc::param(std::string param_name, std::string type, std::string text) && {
  params.push_back({std::move(param_name), std::move(type), std::move(text), false});
  return std::move(*this);
}

ApiMethodDoc ApiMethodDoc::optional_param(std::string param_name, std::string type, std::string text) && {
  params.push_back({std::move(param_name), std::move(type), std::move(text), true});
  return std::move(*this);
}

ApiTypeDoc ApiTypeDoc::field(std::string field_name, std::string type, std::string text) && {
  fields.push_back({std::move(field_name), std::move(type), std::move(text), false});
  return std::move(*this);
}

ApiTypeDoc ApiTypeDoc::optional_field(std::string field_name, std::string type, std::string text) && {
  // The flag becomes the question mark after the name, as in "delay?: number".
  fields.push_back({std::move(field_name), std::move(type), std::move(text), true});
  return std::move(*this);
}

namespace {

// The text's lines: split at line feeds, a carriage return before one dropped, no empty
// line for a final line feed, none at all for an empty text.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\n\nb\n" gives "a", ""
  // and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this exit, npos + 1 would wrap to 0, remove nothing and repeat the last line for
    // ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void write_block_lines(std::string& out, std::string_view text) {
  for (auto line : lines_of(text)) {
    out += "   * ";
    out += line;
    out += '\n';
  }
}

// Decides whether a comment block is opened at all, so a method without any text gets no empty
// one; a single described parameter is enough.
bool has_comment(const ApiMethodDoc& method) {
  if (!method.description.empty() || !method.remarks.empty() || !method.examples.empty() ||
      !method.returns_description.empty())
    return true;
  for (const auto& p : method.params)
    if (!p.description.empty()) return true;
  return false;
}

void write_param(std::string& out, const ApiParamDoc& p) {
  out += p.name;
  if (p.optional) out += '?';
  out += ": ";
  out += p.type;
}

void write_method(std::string& out, const ApiMethodDoc& method) {
  if (has_comment(method)) {
    out += "  /**\n";
    write_block_lines(out, method.description);
    if (!method.remarks.empty()) {
      // The starred blank line parts the section from what precedes it and is written even when
      // the description is empty.
      out += "   *\n   * @remarks\n";
      write_block_lines(out, method.remarks);
    }
    for (const auto& example : method.examples) {
      out += "   *\n   * @example\n";
      write_block_lines(out, example);
    }
    for (const auto& p : method.params) {
      if (p.description.empty()) continue;
      out += "   * @param ";
      out += p.name;
      out += " - ";
      out += p.description;
      out += '\n';
    }
    if (!method.returns_description.empty()) {
      out += "   * @returns ";
      out += method.returns_description;
      out += '\n';
    }
    out += "   */\n";
  }
  out += "  ";
  out += method.name;
  out += method.type_params;
  out += '(';
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    if (i > 0) out += ", ";
    write_param(out, method.params[i]);
  }
  out += "): ";
  out += method.returns;
  out += ";\n";
}

void write_type(std::string& out, const ApiTypeDoc& type) {
  write_doc_comment(out, type.description, 0);
  out += "interface " + type.name + " {\n";
  for (const auto& field : type.fields) {
    write_doc_comment(out, field.description, 1);
    out += "  ";
    write_param(out, field);
    out += ";\n";
  }
  out += "}\n\n";
}

}  // namespace

void write_doc_comment(std::string& out, std::string_view text, int level) {
  const auto lines = lines_of(text);
  if (lines.empty()) return;
  const std::string indent(static_cast<std::size_t>(level) * 2, ' ');
  // Counted after splitting, so "text\n" still takes the short form.
  if (lines.size() == 1) {
    out += indent + "/** ";
    out += lines[0];
    out += " */\n";
    return;
  }
  out += indent + "/**\n";
  for (auto line : lines) {
    out += indent + " * ";
    out += line;
    out += '\n';
  }
  out += indent + " */\n";
}

std::string render_api_declarations(const std::vector<ApiModuleDoc>& modules) {
  std::string out;
  out.reserve(8192);
  for (const auto& module : modules) {
    // Tests presence, not content: an empty string here also suppresses the types and methods.
    if (module.raw_declarations) {
      out += *module.raw_declarations;
      out += "\n\n";
      continue;
    }
    for (const auto& type : module.types) write_type(out, type);
    // Console becomes "interface ConsoleAPI" and "declare const Console: ConsoleAPI;".
    const std::string interface_name = module.name + "API";
    out += "interface " + interface_name + " {\n";
    for (const auto& method : module.methods) write_method(out, method);
    out += "}\n\n";
    out += "declare const " + module.name + ": " + interface_name + ";\n\n";
  }
  return out;
}

// Nothing links this list to install_script_api, so a new global has to be added in both places.
std::string build_api_type_definitions() {
  // The editor's order; System comes before Console here, unlike the globals' install order.
  const std::vector<ApiModuleDoc> modules = {
      api::system_docs(), console_api_doc(),     api::keyboard_docs(),      api::mouse_docs(),  api::hid_docs(),
      api::hotkey_docs(), api::hotstring_docs(), api::window_docs(),        api::screen_docs(), api::storage_docs(),
      api::http_docs(),   api::ui_docs(),        api::notifications_docs(),
  };
  return render_api_declarations(modules);
}

const std::string& api_type_definitions() {
  // If building throws, the static stays unset and the next call tries again.
  static const std::string text = build_api_type_definitions();
  return text;
}

}  // namespace vornic::scripting
