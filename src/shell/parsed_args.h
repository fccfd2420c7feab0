// A call's arguments as the fast parser (simdjson) read them from the bridge's message text.
// The commands that push whole record sets read their records straight from it: no tree of
// the plain parser is built, and nothing is copied on the way.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <simdjson.h>

namespace vornic::shell {

class ParsedArgs {
 public:
  // Parses a whole bridge message: one JSON object nested at most `max_depth` levels. None
  // when the fast parser refuses the text (malformed, too deep, or a number it cannot hold,
  // such as an integer past 64 bits): the plain parser then decides what the text is.
  static std::shared_ptr<const ParsedArgs> parse(std::string_view message, std::size_t max_depth);
  ~ParsedArgs();
  ParsedArgs(const ParsedArgs&) = delete;
  ParsedArgs& operator=(const ParsedArgs&) = delete;

  // The message object; its members in the text's order, duplicates included.
  simdjson::dom::object message() const { return message_; }
  // The value of the message's last member named `key`, if any (as the plain parser keeps
  // the last of duplicate keys).
  bool find(std::string_view key, simdjson::dom::element& out) const;
  static bool find(simdjson::dom::object object, std::string_view key, simdjson::dom::element& out);

  struct Parser;  // a parser with its buffers, kept for the next message

 private:
  explicit ParsedArgs(std::unique_ptr<Parser> parser);
  std::unique_ptr<Parser> parser_;
  simdjson::dom::object message_;
};

}  // namespace vornic::shell
