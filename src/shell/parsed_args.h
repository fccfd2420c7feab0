// A call's arguments as the fast parser (simdjson) read them from the bridge's message text.
// The commands that push whole record sets read their records straight from it: no tree of
// the plain parser is built, and nothing is copied on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace vornic::shell {

// Fixes the allocator's bounds for the process, once, before the first push: buffers of a
// few MiB and more are mapped on their own, so they are unmapped when freed (glibc's default
// bound slides up to 32 MiB once a large buffer is freed, and such buffers then come from
// the arenas, where their pages outlive them), and an arena keeps up to 64 MiB freed at its
// end, which the next push of the same size reuses warm.
void bound_freed_memory();
// Runs `release`, which frees much more than what replaces it (a record set replaced by a
// far smaller one), so that the memory it frees goes back to the system: a trim never
// shrinks the end of a thread's arena, where a record set read on a worker mostly lies.
void free_returning_memory(const std::function<void()>& release);

// Asks for huge pages for the whole 2 MiB pages inside a large buffer not touched yet. On
// some machines a first touch costs more per 4 KiB page than parsing it; a push's buffers
// run to hundreds of MiB and are fresh each time once they are let go.
void advise_huge_pages(const void* data, std::size_t size);
// Takes the advice back once the buffer is written, and always before it is freed: its pages
// stay as they are, but the allocator may reuse the range for small blocks after the buffer
// goes, and there the kernel would fill whole 2 MiB pages around a few of them, which no
// trim gives back.
void settle_huge_pages(const void* data, std::size_t size);

// Whether the comma at `comma` looks like one between two records of a map keyed by ids:
// `},"<key of 32 to 64 bytes>":{` (either bracket for either brace: records in their array
// form). A guess, told by what stands around it: a text read from its start says for sure.
bool looks_like_record_cut(std::string_view text, std::size_t comma);

// Whether `object` has exactly one member named `key`.
bool unique_member(simdjson::dom::object object, std::string_view key);

class ParsedArgs {
 public:
  // Parses a whole bridge message: one JSON object nested at most `max_depth` levels. None
  // when the fast parser refuses the text (malformed, too deep, or a number it cannot hold,
  // such as an integer past 64 bits): the plain parser then decides what the text is.
  // A long message has its big object (the first object two levels down, a record set) read
  // in pieces side by side; the outcome is that of one parse of the whole text.
  static std::shared_ptr<const ParsedArgs> parse(std::string_view message, std::size_t max_depth);
  // The bytes the spare parsers hold between messages: up to what the latest message needed,
  // so that the same push again reuses them, and at most 64 MiB after a smaller message or
  // once release_spares_after let them go.
  static std::size_t spare_bytes();
  // How many parses have begun; handed to release_spares_after.
  static std::uint64_t parses_begun();
  // Lets go what the spares hold beyond 64 MiB, unless a parse began since parses_begun()
  // gave `begun` (that message's bound then holds). Called a while after a push.
  static void release_spares_after(std::uint64_t begun);
  ~ParsedArgs();
  ParsedArgs(const ParsedArgs&) = delete;
  ParsedArgs& operator=(const ParsedArgs&) = delete;

  // The message object; its members in the text's order, duplicates included.
  simdjson::dom::object message() const { return message_; }
  // The value of the message's last member named `key`, if any (as the plain parser keeps
  // the last of duplicate keys).
  bool find(std::string_view key, simdjson::dom::element& out) const;
  static bool find(simdjson::dom::object object, std::string_view key, simdjson::dom::element& out);

  // When the message's `outer`.`inner` object was read in pieces: the objects whose members,
  // in turn, are its members in the text's order (the value find() gives is the last of
  // them). Empty when it was read whole.
  std::span<const simdjson::dom::element> pieces(std::string_view outer, std::string_view inner) const;

  struct Parser;  // a parser with its buffers, kept for the next message

 private:
  explicit ParsedArgs(std::unique_ptr<Parser> parser);
  static std::shared_ptr<const ParsedArgs> parse_split(std::string_view message, std::size_t max_depth,
                                                       const std::vector<std::size_t>& cuts);
  std::unique_ptr<Parser> parser_;
  simdjson::dom::object message_;
  std::vector<std::unique_ptr<Parser>> piece_parsers_;
  std::string outer_, inner_;
  std::vector<simdjson::dom::element> pieces_;
};

}  // namespace vornic::shell
