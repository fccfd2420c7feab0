#include "shell/parsed_args.h"

#include <mutex>

namespace vornic::shell {

// A parser keeps its buffers (the padded copy of the text, the tape, the strings) from one
// message to the next: pushes come again and again at about the same size, and fresh memory
// costs more than the parse itself. One is kept spare between messages.
struct ParsedArgs::Parser {
  simdjson::dom::parser parser;
};

namespace {

std::mutex spare_lock;
std::unique_ptr<ParsedArgs::Parser>& spare() {
  static std::unique_ptr<ParsedArgs::Parser> kept;
  return kept;
}

}  // namespace

ParsedArgs::ParsedArgs(std::unique_ptr<Parser> parser) : parser_(std::move(parser)) {}

ParsedArgs::~ParsedArgs() {
  std::lock_guard hold(spare_lock);
  if (!spare()) spare() = std::move(parser_);
}

std::shared_ptr<const ParsedArgs> ParsedArgs::parse(std::string_view message, std::size_t max_depth) {
  std::unique_ptr<Parser> parser;
  {
    std::lock_guard hold(spare_lock);
    parser = std::move(spare());
  }
  if (!parser) parser = std::make_unique<Parser>();
  if (parser->parser.max_depth() != max_depth || parser->parser.capacity() < message.size()) {
    if (parser->parser.allocate(std::max(message.size(), parser->parser.capacity()), max_depth) !=
        simdjson::SUCCESS)
      return nullptr;
  }
  simdjson::dom::element root;
  if (parser->parser.parse(message.data(), message.size(), true).get(root) != simdjson::SUCCESS) {
    std::lock_guard hold(spare_lock);
    if (!spare()) spare() = std::move(parser);
    return nullptr;
  }
  simdjson::dom::object object;
  const bool is_object = root.get_object().get(object) == simdjson::SUCCESS;
  std::shared_ptr<ParsedArgs> parsed(new ParsedArgs(std::move(parser)));
  if (!is_object) return nullptr;  // the plain parser says what it is; the parser goes back
  parsed->message_ = object;
  return parsed;
}

bool ParsedArgs::find(simdjson::dom::object object, std::string_view key, simdjson::dom::element& out) {
  bool found = false;
  for (simdjson::dom::key_value_pair member : object) {
    if (member.key == key) {
      out = member.value;
      found = true;
    }
  }
  return found;
}

bool ParsedArgs::find(std::string_view key, simdjson::dom::element& out) const { return find(message_, key, out); }

}  // namespace vornic::shell
