/*
 * Keeps registry keys and values in memory and mirrors the current user's part to a JSON file. The
 * constructor loads the file; after that a path is folded to a KeyId and looked up in keys_, and a
 * handle leads to the same map through the folded path stored in handles_. A change is made on a
 * copy of keys_, given to save(), and swapped in only after the file is written, so a failed save
 * leaves the memory as it was. The public methods hold mutex_ throughout, while load() runs from
 * the constructor without it. When load() sets unreadable_, save() refuses for the rest of the
 * run.
 */
#include "platform/linux/settings_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/temp_files.h"
#include "platform/utf16.h"

namespace vornic::platform::linux {

namespace fs = std::filesystem;
using nlohmann::json;
namespace re = registry_error;

namespace {

// Written into each saved file and compared on load. A file with another number counts as an
// unknown layout and is set aside, so raising this needs a reader for the old shape first.
constexpr int kFormat = 1;

// Folds only A to Z, so "UiTheme" and "uitheme" meet in one entry while "Ä" and "ä" stay apart.
// Loading, lookup and writing must all fold alike, or stored entries are no longer found.
std::u16string fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Path components without empty ones ("A\\\\B\\" is A, B).
std::vector<std::u16string> components(std::u16string_view path) {
  std::vector<std::u16string> out;
  std::size_t start = 0;
  // Start may equal the size, as after a trailing backslash; that pass finds nothing to add and
  // moves start past the end, which stops the loop. An empty path gives no components and so means
  // the hive's root.
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Joins the first `count` parts, which must not exceed parts.size(). Counting up from 1 yields
// each ancestor in turn: A, then A\B, then A\B\C.
std::u16string join(const std::vector<std::u16string>& parts, std::size_t count) {
  std::u16string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back(u'\\');
    out += parts[i];
  }
  return out;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Accepts both letter cases, though to_hex writes lower case: "0aFF" gives 10, 255. An odd length
// is refused first, which also keeps text[i + 1] inside the string below.
std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Lowest byte first, whatever the machine's own order: 258 in 4 bytes is 2, 1, 0, 0.
std::vector<std::uint8_t> le_bytes(std::uint64_t v, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

// The inverse of le_bytes. It takes at most 8 bytes, since a shift by 64 or more is undefined; the
// callers check for exactly 4 or 8.
std::uint64_t from_le(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) v |= std::uint64_t(bytes[i]) << (8 * i);
  return v;
}

// The UTF-16 text of a NUL-terminated REG_SZ, when it converts to UTF-8 and back unchanged.
std::optional<std::string> plain_string(const std::vector<std::uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (units.back() != u'\0') return std::nullopt;
  // Only the last NUL is dropped, because value_from_json adds exactly one back. Data ending in
  // two NULs keeps the first of them in the text, so the bytes come back the same.
  units.pop_back();
  std::string utf8 = utf16_to_utf8(units);
  if (utf8_to_utf16(utf8) != units) return std::nullopt;
  return utf8;
}

// The readable forms are used only when they give back the exact bytes. A Dword of 3 bytes, or a
// String without its final NUL, falls through to the type and hex form.
json value_to_json(ValueType type, const std::vector<std::uint8_t>& data) {
  if (type == ValueType::Dword && data.size() == 4) return json{{"dword", from_le(data)}};
  if (type == ValueType::Qword && data.size() == 8) return json{{"qword", from_le(data)}};
  if (type == ValueType::String)
    if (auto s = plain_string(data)) return json{{"string", *s}};
  return json{{"type", static_cast<std::uint32_t>(type)}, {"hex", to_hex(data)}};
}

std::optional<std::pair<ValueType, std::vector<std::uint8_t>>> value_from_json(const json& v) {
  // The hex form has two members, type and hex; the others have exactly one. An additional member
  // makes the value malformed, and load() then sets the whole file aside.
  if (!v.is_object() || v.size() != (v.contains("hex") ? 2u : 1u)) return std::nullopt;
  if (auto it = v.find("dword"); it != v.end()) {
    // Negative and fractional numbers are not unsigned in the parser's terms and are refused, as
    // is anything above 32 bits, which le_bytes would otherwise cut down to its low 4 bytes.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    return std::pair{ValueType::Dword, le_bytes(it->get<std::uint64_t>(), 4)};
  }
  if (auto it = v.find("qword"); it != v.end()) {
    if (!it->is_number_unsigned()) return std::nullopt;
    return std::pair{ValueType::Qword, le_bytes(it->get<std::uint64_t>(), 8)};
  }
  if (auto it = v.find("string"); it != v.end()) {
    if (!it->is_string()) return std::nullopt;
    std::u16string units = utf8_to_utf16(it->get<std::string>());
    std::vector<std::uint8_t> bytes;
    // Each UTF-16 unit is stored low byte first, then a two-byte NUL ends the text: "A" becomes
    // 0x41, 0, 0, 0.
    for (char16_t u : units) {
      bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return std::pair{ValueType::String, std::move(bytes)};
  }
  auto type = v.find("type");
  auto hex = v.find("hex");
  if (type == v.end() || hex == v.end() || !type->is_number_unsigned() || !hex->is_string() ||
      type->get<std::uint64_t>() > 0xFFFFFFFFull)
    return std::nullopt;
  auto bytes = from_hex(hex->get<std::string>());
  if (!bytes) return std::nullopt;
  return std::pair{static_cast<ValueType>(type->get<std::uint32_t>()), std::move(*bytes)};
}

std::string os_error(const char* what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// mkdir -p with private modes for what it makes.
bool make_private_dirs(const fs::path& dir, std::string& problem) {
  fs::path so_far;
  std::error_code ec;
  for (const auto& part : dir) {
    so_far /= part;
    // Directories already there keep their modes; 0700 goes only to new ones. An empty path, as
    // for a file name without a folder, runs no pass and succeeds.
    if (fs::is_directory(so_far, ec)) continue;
    // EEXIST is let through because another process may have made the directory since the check
    // above.
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = os_error("cannot create", so_far);
      return false;
    }
  }
  return true;
}

}  // namespace

// Both roots must exist before load(), which returns early when the file is missing, unreadable or
// malformed and then leaves these as the only keys.
SettingsFileRegistry::SettingsFileRegistry(fs::path file) : file_(std::move(file)) {
  keys_[{Hive::CurrentUser, u""}] = Key{};
  keys_[{Hive::LocalMachine, u""}] = Key{};
  load();
}

namespace {

// The whole file; none with `problem` set when it exists but cannot be read, none with
// `problem` empty when there is no file.
std::optional<std::string> read_whole(const fs::path& file, std::string& problem) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT leaves `problem` empty, which is how load() tells a first run from a file it must
    // protect.
    if (errno != ENOENT) problem = os_error("cannot open", file);
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close(), which could change errno.
      problem = os_error("cannot read", file);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// <file>.corrupt-<UTC time>, numbered when that name is taken, so no earlier copy is lost.
fs::path free_aside_name(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path base = file;
  base += std::string(".corrupt-") + stamp;
  fs::path candidate = base;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name. The
  // first clash gets "-2", the next "-3".
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = base;
    candidate += fmt::format("-{}", n);
  }
  return candidate;
}

}  // namespace

void SettingsFileRegistry::load() {
  std::string problem;
  auto text = read_whole(file_, problem);
  if (!text) {
    if (problem.empty()) return;  // no settings yet
    // Taking it for "no settings" would let the next write replace every stored value.
    unreadable_ = true;
    load_problem_ = fmt::format(
        "the settings file cannot be read ({}); it is left as it is and no setting is "
        "saved this run",
        problem);
    return;
  }

  // Everything is read into a local map and moved to keys_ only at the end, so a file that turns
  // out malformed halfway leaves no part of itself in memory.
  std::map<KeyId, Key> loaded;
  loaded[{Hive::CurrentUser, u""}] = Key{};
  loaded[{Hive::LocalMachine, u""}] = Key{};
  // Moves the file out of the way so that later saves can start a new one. If the rename fails,
  // unreadable_ blocks those saves, since they would replace the only copy.
  auto bad = [&](const std::string& why) {
    const fs::path aside = free_aside_name(file_);
    if (::rename(file_.c_str(), aside.c_str()) != 0) {
      // Not moved away: keep it from being written over instead.
      unreadable_ = true;
      load_problem_ = fmt::format(
          "the settings file {} could not be read ({}) nor set aside ({}); no setting is "
          "saved this run",
          file_.string(), why, std::strerror(errno));
      return;
    }
    load_problem_ = fmt::format("the settings file {} could not be read ({}); it was set aside as {}", file_.string(),
                                why, aside.string());
  };

  // With exceptions turned off, a syntax error comes back as a discarded value, which is tested
  // before anything else touches the document.
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return bad("not JSON");
  if (!doc.is_object() || doc.value("format", 0) != kFormat || !doc.contains("keys") || !doc["keys"].is_object())
    return bad("unknown layout");
  for (const auto& [path_text, values] : doc["keys"].items()) {
    if (!values.is_object()) return bad("a key is not an object");
    auto parts = components(utf8_to_utf16(path_text));
    // Enters each ancestor too, so "SOFTWARE\Quorvanel" alone in the file makes both "software"
    // and "software\quorvanel" openable. The first spelling met is kept as the path.
    for (std::size_t n = 1; n <= parts.size(); ++n) {
      KeyId id{Hive::CurrentUser, fold(join(parts, n))};
      auto& key = loaded[id];
      if (key.path.empty()) key.path = join(parts, n);
    }
    auto& key = loaded[{Hive::CurrentUser, fold(join(parts, parts.size()))}];
    for (const auto& [name_text, value] : values.items()) {
      auto parsed = value_from_json(value);
      if (!parsed) return bad("a value is malformed");
      std::u16string name = utf8_to_utf16(name_text);
      // Names that differ only in case share one entry, and the later one read replaces the
      // earlier.
      key.values[fold(name)] = Value{name, parsed->first, std::move(parsed->second)};
    }
  }
  keys_ = std::move(loaded);
}

// Writes the given map, not keys_, so callers can try a change before adopting it. Callers hold
// mutex_. On failure it returns false with the reason in save_problem_, and both callers answer
// kAccessDenied.
bool SettingsFileRegistry::save(const std::map<KeyId, Key>& keys) {
  json out_keys = json::object();
  for (const auto& [id, key] : keys) {
    // The local machine's hive is never written to the file.
    if (id.first != Hive::CurrentUser || id.second.empty()) continue;
    json values = json::object();
    for (const auto& [folded, value] : key.values)
      values[utf16_to_utf8(value.name)] = value_to_json(value.type, value.data);
    out_keys[utf16_to_utf8(key.path)] = std::move(values);
  }
  const std::string text = json{{"format", kFormat}, {"keys", std::move(out_keys)}}.dump(2) + "\n";
  if (unreadable_) {
    save_problem_ =
        fmt::format("cannot write {}: it could not be read at start, so it is not written over", file_.string());
    return false;
  }

  std::string problem;
  if (!make_private_dirs(file_.parent_path(), problem)) {
    save_problem_ = problem;
    return false;
  }
  if (auto written = platform::replace_file(file_, text); !written) {
    save_problem_ = written.error();
    return false;
  }
  // Clears an earlier failure, so save_problem_ speaks only of the latest attempt.
  save_problem_.reset();
  return true;
}

// Needs mutex_ held. The handle stores the folded path instead of a pointer into keys_, because
// each saved change replaces that map as a whole.
RegKey SettingsFileRegistry::add_handle(Hive hive, std::u16string folded, KeyAccess access) {
  RegKey h = next_handle_++;
  handles_[h] = Handle{hive, std::move(folded), access};
  return h;
}

ErrorCode SettingsFileRegistry::open_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) {
  if (out == nullptr) return re::kInvalidParameter;
  *out = 0;
  std::lock_guard lock(mutex_);
  auto parts = components(sub_key);
  std::u16string folded = fold(join(parts, parts.size()));
  // Existence is tested before access, so a missing key under the local machine answers
  // kFileNotFound even when write access is asked for.
  if (!keys_.count({hive, folded})) return re::kFileNotFound;
  if (hive == Hive::LocalMachine && key_access::wants_write(access)) return re::kAccessDenied;
  *out = add_handle(hive, std::move(folded), access);
  return re::kSuccess;
}

ErrorCode SettingsFileRegistry::create_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) {
  if (out == nullptr) return re::kInvalidParameter;
  *out = 0;
  std::lock_guard lock(mutex_);
  if (hive == Hive::LocalMachine) return re::kAccessDenied;
  auto parts = components(sub_key);
  auto updated = keys_;
  bool created = false;
  // Adds each missing level, keeping the spelling of those already there. For "A\B" with "a"
  // present, only "a\b" is new.
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    KeyId id{hive, fold(join(parts, n))};
    if (updated.count(id)) continue;
    updated[id] = Key{join(parts, n), {}};
    created = true;
  }
  // When nothing is new the file isn't touched, so opening an existing key this way works even
  // while saves are refused.
  if (created) {
    if (!save(updated)) return re::kAccessDenied;
    keys_ = std::move(updated);
  }
  *out = add_handle(hive, fold(join(parts, parts.size())), access);
  return re::kSuccess;
}

// Follows the two-call pattern: with null `data` it only reports the size, and with a buffer
// `*size` is its capacity going in and the value's length coming out. For a stored DWORD and
// `*size` of 2, it sets `*size` to 4, leaves the buffer alone and answers kMoreData; the type has
// been filled in by then.
ErrorCode SettingsFileRegistry::query_value(RegKey key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                                            std::uint32_t* size) {
  std::lock_guard lock(mutex_);
  auto h = handles_.find(key);
  if (h == handles_.end()) return re::kInvalidHandle;
  if (data != nullptr && size == nullptr) return re::kInvalidParameter;
  auto k = keys_.find({h->second.hive, h->second.folded_path});
  if (k == keys_.end()) return re::kKeyDeleted;
  auto v = k->second.values.find(fold(name));
  if (v == k->second.values.end()) return re::kFileNotFound;
  if (type != nullptr) *type = v->second.type;
  const auto need = static_cast<std::uint32_t>(v->second.data.size());
  if (data == nullptr) {
    if (size != nullptr) *size = need;
    return re::kSuccess;
  }
  if (*size < need) {
    *size = need;
    return re::kMoreData;
  }
  // An empty value may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (need) std::memcpy(data, v->second.data.data(), need);
  *size = need;
  return re::kSuccess;
}

// Null `data` is accepted only with size 0, which stores an empty value. The handle must have been
// opened with kSetValue.
ErrorCode SettingsFileRegistry::set_value(RegKey key, std::u16string_view name, ValueType type,
                                          const std::uint8_t* data, std::uint32_t size) {
  std::lock_guard lock(mutex_);
  auto h = handles_.find(key);
  if (h == handles_.end()) return re::kInvalidHandle;
  if ((h->second.access & key_access::kSetValue) == 0 || h->second.hive == Hive::LocalMachine) return re::kAccessDenied;
  if (data == nullptr && size > 0) return re::kInvalidParameter;
  KeyId id{h->second.hive, h->second.folded_path};
  if (!keys_.count(id)) return re::kKeyDeleted;
  auto updated = keys_;
  auto& values = updated[id].values;
  std::u16string folded = fold(name);
  auto existing = values.find(folded);
  // An existing value keeps its first spelling: setting "closetotray" over "CloseToTray" changes
  // the data and type but not the name in the file.
  Value v{existing != values.end() ? existing->second.name : std::u16string(name), type,
          std::vector<std::uint8_t>(data, data + size)};
  values[folded] = std::move(v);
  if (!save(updated)) return re::kAccessDenied;
  keys_ = std::move(updated);
  return re::kSuccess;
}

// Removes only the handle; the key and its values stay. Closing the same handle again answers
// kInvalidHandle.
ErrorCode SettingsFileRegistry::close_key(RegKey key) {
  std::lock_guard lock(mutex_);
  return handles_.erase(key) ? re::kSuccess : re::kInvalidHandle;
}

std::optional<std::string> SettingsFileRegistry::load_problem() const {
  std::lock_guard lock(mutex_);
  return load_problem_;
}

// Gives the same text as save_problem(), with an empty string when the latest save succeeded or
// none has failed.
std::string SettingsFileRegistry::failure_detail() const {
  std::lock_guard lock(mutex_);
  return save_problem_.value_or(std::string());
}

std::optional<std::string> SettingsFileRegistry::save_problem() const {
  std::lock_guard lock(mutex_);
  return save_problem_;
}

}  // namespace vornic::platform::linux
