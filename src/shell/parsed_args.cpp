#include "shell/parsed_args.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vornic::shell {

namespace {

// Hands the pages freed in the arenas back to the system. Only after a set shrank: freed
// pages left in place are what the next push of the same size is read into, and a fresh
// page costs more than reading what it holds on some machines.
void release_freed_memory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the allocator is not glibc's: its arenas are set up by the first
  // trim, and two threads trimming first at once crashed in that set-up.
  malloc_trim(0);
#endif
}

// Asks for huge pages (`ask`) or takes the asking back, for the whole 2 MiB pages in range.
void huge_page_advice(const void* data, std::size_t size, [[maybe_unused]] bool ask) {
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  const int advice = ask ? MADV_HUGEPAGE : MADV_NOHUGEPAGE;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (data == nullptr || size < 2 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  // Advice only: where the kernel has none to give, the pages stay small.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, advice);
#else
  (void)data;
  (void)size;
#endif
}

// Buffers from this size on get mappings of their own. An arena keeps up to kKeptAtArenaEnd
// freed at its end between pushes, and kKeptWhileReturning while a shrunk set is freed.
constexpr int kOwnMappingFrom = 4 << 20;
constexpr int kKeptAtArenaEnd = 64 << 20;
constexpr int kKeptWhileReturning = 128 << 10;
std::mutex returning_lock;

}  // namespace

void bound_freed_memory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  static std::once_flag once;
  std::call_once(once, [] {
    (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    (void)mallopt(M_TRIM_THRESHOLD, kKeptAtArenaEnd);
  });
#endif
}

void free_returning_memory(const std::function<void()>& release) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  bound_freed_memory();
  // One at a time: the bound is the process's, and each puts it back as it found it.
  std::lock_guard hold(returning_lock);
  struct Lowered {
    Lowered() { (void)mallopt(M_TRIM_THRESHOLD, kKeptWhileReturning); }
    ~Lowered() { (void)mallopt(M_TRIM_THRESHOLD, kKeptAtArenaEnd); }
  } lowered;
  release();
#else
  release();
#endif
  release_freed_memory();
}

void advise_huge_pages(const void* data, std::size_t size) { huge_page_advice(data, size, true); }

void settle_huge_pages(const void* data, std::size_t size) { huge_page_advice(data, size, false); }

// A parser keeps its buffers (the padded copy of the text, the tape, the strings) from one
// message to the next: pushes come again and again at about the same size, and fresh memory
// costs more than the parse itself. A few are kept spare between messages.
struct ParsedArgs::Parser {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> text;  // a piece's text with its braces and the parser's padding
  std::size_t text_capacity = 0;
  bool advised = false;  // buffers asked for huge pages and not yet written

  // The parser's buffers: its structural index, tape and strings, and the copy of the text.
  template <class Fn>
  void each_buffer(Fn fn) const {
    const std::size_t capacity = parser.capacity();
    if (capacity == 0) return;
    fn(parser.implementation->structural_indexes.get(), (SIMDJSON_ROUNDUP_N(capacity, 64) + 9) * sizeof(std::uint32_t));
    fn(parser.doc.tape.get(), SIMDJSON_ROUNDUP_N(capacity + 3, 64) * sizeof(std::uint64_t));
    fn(parser.doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * capacity / 3 + simdjson::SIMDJSON_PADDING, 64));
    if (text) fn(text.get(), text_capacity + simdjson::SIMDJSON_PADDING);
  }
  void advise() {
    each_buffer(advise_huge_pages);
    advised = true;
  }
  // After a parse (the pages it needs are in place) and before any buffer is replaced.
  void settle() {
    if (!advised) return;
    each_buffer(settle_huge_pages);
    advised = false;
  }
};

namespace {

using Parser = ParsedArgs::Parser;

constexpr std::size_t MAX_SPARES = 16;

std::mutex spare_lock;
std::vector<std::unique_ptr<Parser>>& spares() {
  static std::vector<std::unique_ptr<Parser>> kept;
  return kept;
}

// A spare for texts of `size` bytes at `max_depth`: one that needs no new memory if any.
std::unique_ptr<Parser> take_parser(std::size_t size, std::size_t max_depth) {
  std::unique_ptr<Parser> parser;
  {
    std::lock_guard hold(spare_lock);
    auto& kept = spares();
    // One of the same depth that is large enough, else the largest of that depth.
    auto found = kept.end();
    for (auto p = kept.begin(); p != kept.end(); ++p) {
      if ((*p)->parser.max_depth() != max_depth) continue;
      if (found == kept.end() ||
          ((*found)->parser.capacity() < size && (*p)->parser.capacity() > (*found)->parser.capacity()))
        found = p;
    }
    if (found != kept.end()) {
      parser = std::move(*found);
      kept.erase(found);
    }
  }
  if (!parser) parser = std::make_unique<Parser>();
  if (parser->parser.max_depth() != max_depth || parser->parser.capacity() < size) {
    const std::size_t capacity = std::max(size, parser->parser.capacity());
    parser->settle();
    // The document's tape and strings too, now rather than in the parse, so that all three
    // buffers get their advice before their first touch.
    if (parser->parser.allocate(capacity, max_depth) != simdjson::SUCCESS ||
        parser->parser.doc.allocate(capacity) != simdjson::SUCCESS)
      return nullptr;
    parser->advise();
  }
  return parser;
}

// What the spares hold at least, between pushes and when idle: pushes of a few MiB reuse
// their buffers, and a large push's go once it is over.
constexpr std::size_t MAX_SPARE_BYTES = std::size_t{64} << 20;

// The bytes a parser holds at most: its structural index (4 a byte of text), tape (8) and
// strings (5/3), and its copy of the text.
std::size_t held_bytes(const Parser& parser) { return 14 * parser.parser.capacity() + parser.text_capacity; }

// What the spares may hold now: enough for the parsers of the latest message, so that the
// same push again (a save follows a save) reuses buffers that a first touch makes costly,
// never less than MAX_SPARE_BYTES. A smaller message lowers it at once, and so does a while
// with no message (release_spares_after).
std::size_t spare_allowance = MAX_SPARE_BYTES;
std::uint64_t parses_counted = 0;

// The parsers' bytes for a message of `size`: each piece's parser and copy, the envelope's.
std::size_t needed_bytes(std::size_t size) { return 16 * size + (std::size_t{1} << 20); }

// Takes out the spares beyond the allowance, largest first; the caller frees them unlocked
// (their large buffers are mappings of their own, unmapped as they go).
std::vector<std::unique_ptr<Parser>> take_excess() {
  auto& kept = spares();
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return held_bytes(*a) < held_bytes(*b); });
  std::size_t held = 0;
  for (const auto& p : kept) held += held_bytes(*p);
  std::vector<std::unique_ptr<Parser>> out;
  while (!kept.empty() && held > spare_allowance) {
    held -= held_bytes(*kept.back());
    out.push_back(std::move(kept.back()));
    kept.pop_back();
  }
  return out;
}

// A parse of a message of `size` begins: the allowance follows it.
void begin_parse(std::size_t size) {
  std::vector<std::unique_ptr<Parser>> excess;
  {
    std::lock_guard hold(spare_lock);
    ++parses_counted;
    spare_allowance = std::max(MAX_SPARE_BYTES, needed_bytes(size));
    excess = take_excess();
  }
}

void give_back(std::unique_ptr<Parser> parser) {
  if (!parser) return;
  std::unique_lock hold(spare_lock);
  std::size_t held = held_bytes(*parser);
  for (const auto& kept : spares()) held += held_bytes(*kept);
  if (spares().size() < MAX_SPARES && held <= spare_allowance) {
    spares().push_back(std::move(parser));
    return;
  }
  hold.unlock();
  parser.reset();
}

// Texts from this long on are parsed in pieces; shorter ones gain less than the threads cost.
constexpr std::size_t SPLIT_MIN_BYTES = std::size_t{2} << 20;
constexpr std::size_t MAX_PIECES = 8;
// The members of the split object are at this depth: message, arguments, record set.
constexpr int SPLIT_DEPTH = 3;

// Reads byte by byte from the start of the text; returns the first position outside a
// string meeting `stop` (given the byte and the depth), or `end`.
template <class Stop>
std::size_t scan(std::string_view text, std::size_t end, Stop stop) {
  bool escape = false, inside = false;
  long depth = 0;
  std::size_t at = 0;
  for (; at < end; ++at) {
    const char c = text[at];
    if (escape) {
      escape = false;
      continue;
    }
    if (c == '\\') {
      escape = true;
    } else if (c == '"') {
      inside = !inside;
    } else if (!inside) {
      if (stop(c, depth)) return at;
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
    }
  }
  return end;
}

// The first comma in [from, end) that looks like one between two records; `end` when there
// is none.
std::size_t member_comma(std::string_view text, std::size_t from, std::size_t end) {
  const char* base = text.data();
  for (std::size_t at = from; at < end;) {
    const void* hit = std::memchr(base + at, ',', end - at);
    if (!hit) return end;
    const std::size_t comma = static_cast<const char*>(hit) - base;
    at = comma + 1;
    if (looks_like_record_cut(text, comma)) return comma;
  }
  return end;
}

}  // namespace

bool unique_member(simdjson::dom::object object, std::string_view key) {
  std::size_t count = 0;
  for (simdjson::dom::key_value_pair member : object)
    if (member.key == key) ++count;
  return count == 1;
}

bool looks_like_record_cut(std::string_view text, std::size_t comma) {
  constexpr std::size_t MIN_KEY = 32, MAX_KEY = 64;
  const char* base = text.data();
  if (comma == 0 || comma >= text.size() || (base[comma - 1] != '}' && base[comma - 1] != ']') ||
      comma + 2 >= text.size() || base[comma + 1] != '"')
    return false;
  std::size_t key_end = comma + 2;
  const std::size_t limit = std::min(text.size(), comma + 2 + MAX_KEY + 1);
  while (key_end < limit && base[key_end] != '"' && base[key_end] != '\\') ++key_end;
  const std::size_t length = key_end - (comma + 2);
  return key_end + 2 < text.size() && base[key_end] == '"' && length >= MIN_KEY && length <= MAX_KEY &&
         base[key_end + 1] == ':' && (base[key_end + 2] == '{' || base[key_end + 2] == '[');
}

std::uint64_t ParsedArgs::parses_begun() {
  std::lock_guard hold(spare_lock);
  return parses_counted;
}

void ParsedArgs::release_spares_after(std::uint64_t begun) {
  std::vector<std::unique_ptr<Parser>> excess;
  {
    std::lock_guard hold(spare_lock);
    if (parses_counted != begun) return;  // a message came since: its own bound holds
    spare_allowance = MAX_SPARE_BYTES;
    excess = take_excess();
  }
}

std::size_t ParsedArgs::spare_bytes() {
  std::lock_guard hold(spare_lock);
  std::size_t held = 0;
  for (const auto& kept : spares()) held += held_bytes(*kept);
  return held;
}

ParsedArgs::ParsedArgs(std::unique_ptr<Parser> parser) : parser_(std::move(parser)) {}

ParsedArgs::~ParsedArgs() {
  give_back(std::move(parser_));
  for (auto& piece : piece_parsers_) give_back(std::move(piece));
}

namespace {

// Where a long message is cut: the opening brace of the first object two levels down (the
// record set), found reading from the start, then one comma between two of its members near
// each of a few even steps through the text. A comma is told by what stands around it, a
// record's end and a long key opening a record (`},"<id>":{`), not by reading up to it: a
// guess that falls elsewhere (inside a string, say) makes a piece malformed, and the whole
// text is then parsed in one go. Empty when the message does not lend itself.
std::vector<std::size_t> cuts_of(std::string_view text) {
  const std::size_t pieces = std::min<std::size_t>(MAX_PIECES, std::max(1u, std::thread::hardware_concurrency()));
  if (pieces < 2) return {};
  const std::size_t step = text.size() / pieces;
  const std::size_t first =
      scan(text, step, [](char c, long depth) { return (c == '{' || c == '[') && depth == SPLIT_DEPTH - 1; });
  if (first >= step || text[first] != '{') return {};
  std::vector<std::size_t> cuts{first};
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t end = k + 1 == pieces ? text.size() : (k + 1) * step;
    if (const std::size_t comma = member_comma(text, std::max(k * step, cuts.back() + 1), end); comma < end)
      cuts.push_back(comma);
  }
  if (cuts.size() < 2) return {};
  return cuts;
}

// Parses `parts` joined, into the parser's own padded buffer.
simdjson::error_code parse_joined(Parser& parser, std::initializer_list<std::string_view> parts,
                                  simdjson::dom::element& root) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  if (parser.text_capacity < size) {
    if (parser.text) settle_huge_pages(parser.text.get(), parser.text_capacity + simdjson::SIMDJSON_PADDING);
    parser.text.reset(new char[size + simdjson::SIMDJSON_PADDING]);
    parser.text_capacity = size;
    advise_huge_pages(parser.text.get(), size + simdjson::SIMDJSON_PADDING);
    parser.advised = true;
  }
  char* out = parser.text.get();
  for (auto part : parts) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  std::memset(out, 0, simdjson::SIMDJSON_PADDING);
  const auto error = parser.parser.parse(parser.text.get(), size, false).get(root);
  parser.settle();
  return error;
}

// The first member of `object` whose value is an object or an array.
bool first_container(simdjson::dom::object object, std::string_view& key, simdjson::dom::element& value) {
  for (simdjson::dom::key_value_pair member : object) {
    if (member.value.is_object() || member.value.is_array()) {
      key = member.key;
      value = member.value;
      return true;
    }
  }
  return false;
}

}  // namespace

std::shared_ptr<const ParsedArgs> ParsedArgs::parse(std::string_view message, std::size_t max_depth) {
  begin_parse(message.size());
  std::vector<std::size_t> cuts;
  if (message.size() >= SPLIT_MIN_BYTES && max_depth > SPLIT_DEPTH) cuts = cuts_of(message);
  if (!cuts.empty()) {
    if (auto split = parse_split(message, max_depth, cuts)) return split;
  }
  std::unique_ptr<Parser> parser = take_parser(message.size(), max_depth);
  if (!parser) return nullptr;
  simdjson::dom::element root;
  const auto error = parser->parser.parse(message.data(), message.size(), true).get(root);
  parser->settle();
  if (error != simdjson::SUCCESS) {
    give_back(std::move(parser));
    return nullptr;
  }
  simdjson::dom::object object;
  const bool is_object = root.get_object().get(object) == simdjson::SUCCESS;
  std::shared_ptr<ParsedArgs> parsed(new ParsedArgs(std::move(parser)));
  if (!is_object) return nullptr;  // the plain parser says what it is; the parser goes back
  parsed->message_ = object;
  return parsed;
}

// The message without the members between the first and the last cut, and each run of
// members between two cuts as an object of its own, all parsed side by side. Each piece is
// a well-formed object of at least one member and the rest of the message is well formed
// with at least one member left in the object, so the whole text is well formed and reads
// the same. None when any of that fails: the whole text is then parsed in one go.
std::shared_ptr<const ParsedArgs> ParsedArgs::parse_split(std::string_view message, std::size_t max_depth,
                                                          const std::vector<std::size_t>& cuts) {
  const std::size_t count = cuts.size() - 1;
  const std::string_view head = message.substr(0, cuts.front() + 1), tail = message.substr(cuts.back() + 1);
  std::unique_ptr<Parser> envelope = take_parser(head.size() + tail.size(), max_depth);
  if (!envelope) return nullptr;
  std::shared_ptr<ParsedArgs> parsed(new ParsedArgs(std::move(envelope)));
  parsed->piece_parsers_.resize(count);
  std::vector<simdjson::dom::element> roots(count);
  std::vector<char> ok(count, 0);
  auto work = [&](std::size_t i) {
    const std::string_view members = message.substr(cuts[i] + 1, cuts[i + 1] - cuts[i] - 1);
    // A piece's values sit two levels deeper in the message than in the piece.
    auto parser = take_parser(members.size() + 2, max_depth - (SPLIT_DEPTH - 1));
    if (!parser) return;
    ok[i] = parse_joined(*parser, {"{", members, "}"}, roots[i]) == simdjson::SUCCESS;
    parsed->piece_parsers_[i] = std::move(parser);
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back(work, i);
    } catch (const std::system_error&) {
      work(i);
    }
  }
  simdjson::dom::element root;
  const bool envelope_ok = parse_joined(*parsed->parser_, {head, tail}, root) == simdjson::SUCCESS;
  for (auto& w : workers) w.join();
  if (!envelope_ok || std::find(ok.begin(), ok.end(), 0) != ok.end()) return nullptr;

  // The cut object is the first object two levels down: found the same way in the tree.
  simdjson::dom::object message_object, outer_object, inner_object;
  simdjson::dom::element outer, inner;
  std::string_view outer_key, inner_key;
  if (root.get_object().get(message_object) != simdjson::SUCCESS ||
      !first_container(message_object, outer_key, outer) || outer.get_object().get(outer_object) != simdjson::SUCCESS ||
      !first_container(outer_object, inner_key, inner) || inner.get_object().get(inner_object) != simdjson::SUCCESS ||
      inner_object.size() == 0 || !unique_member(message_object, outer_key) || !unique_member(outer_object, inner_key))
    return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (simdjson::dom::object(roots[i]).size() == 0) return nullptr;
    parsed->pieces_.push_back(roots[i]);
  }
  parsed->pieces_.push_back(inner);
  parsed->outer_ = std::string(outer_key);
  parsed->inner_ = std::string(inner_key);
  parsed->message_ = message_object;
  return parsed;
}

std::span<const simdjson::dom::element> ParsedArgs::pieces(std::string_view outer, std::string_view inner) const {
  if (pieces_.empty() || outer != outer_ || inner != inner_) return {};
  return pieces_;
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
