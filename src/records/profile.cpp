#include "records/profile.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "records/fast_read.h"
#include "records/json_text.h"
#include "records/readers.h"

namespace vornic::records {

using json = nlohmann::json;
using json_read::field;
using json_read::OPTIONAL;
using json_read::RecordShape;
using json_read::REQUIRED;
using json_read::Surplus;

namespace {

// Reserved up front at most (about 1 MiB each); longer inputs grow as they are read.
constexpr std::size_t MAPPING_RESERVE_CAP = 4'096;
constexpr std::size_t STEP_RESERVE_CAP = 16'384;

constexpr RecordShape<Mapping, 5> MAPPING_SHAPE{
    "struct Mapping",
    "struct Mapping with 5 elements",
    5,
    Surplus::FewerElements,
    {{
        {"key", [](const auto& v, Mapping& m) { return read_structured_binding_into(v, m.key); }, REQUIRED},
        field<&Mapping::block_input>("block_input", REQUIRED),
        field<&Mapping::resource_id>("resource_id", REQUIRED),
        field<&Mapping::resource_type>("resource_type", REQUIRED),
        field<&Mapping::mode>("mode", REQUIRED),
    }}};

constexpr RecordShape<Profile, 4> PROFILE_SHAPE{"struct Profile",
                                                "struct Profile with 4 elements",
                                                2,
                                                Surplus::FewerElements,
                                                {{
                                                    field<&Profile::id>("id", REQUIRED),
                                                    field<&Profile::name>("name", REQUIRED),
                                                    field<&Profile::file_path>("file_path", OPTIONAL),
                                                    {"mappings",
                                                     [](const auto& v, Profile& p) {
                                                       return json_read::read_list(
                                                           v, p.mappings, MAPPING_RESERVE_CAP,
                                                           [](const auto& e, Mapping& m) { return read_value(e, m); });
                                                     },
                                                     OPTIONAL},
                                                }}};

// The array form needs all four elements, though the object form may leave three out.
constexpr RecordShape<Macro, 4> MACRO_SHAPE{"struct Macro",
                                            "struct Macro with 4 elements",
                                            4,
                                            Surplus::FewerElements,
                                            {{
                                                field<&Macro::id>("id", REQUIRED),
                                                field<&Macro::name>("name", OPTIONAL),
                                                field<&Macro::description>("description", OPTIONAL),
                                                {"content",
                                                 [](const auto& v, Macro& m) -> ReadStatus {
                                                   if (v.is_null()) {
                                                     m.content.reset();
                                                     return {};
                                                   }
                                                   if (!m.content) m.content.emplace();
                                                   return json_read::read_list(
                                                       v, *m.content, STEP_RESERVE_CAP,
                                                       [](const auto& e, InputEvent& s) { return read_value(e, s); });
                                                 },
                                                 OPTIONAL},
                                            }}};

// Below this many members a map is read on the calling thread: starting workers would cost
// more than it saves.
constexpr std::size_t PARALLEL_MIN_MEMBERS = 512;
constexpr std::size_t MAX_READERS = 8;
// Members a reader takes at a time, so that uneven records still spread over the readers.
constexpr std::size_t MEMBERS_PER_TAKE = 64;

// A large map is read by several threads, each taking the next run of members. The outcome
// is the sequential one: the error of the first bad member in the object's order wins, and
// the records enter the map in that order, so the later-sorting spelling of an id wins.
inline const json& value_of(const json* value) { return *value; }
inline const element& value_of(const element& value) { return value; }

template <class Map, class Value>
Result<Map> read_members(const std::vector<std::pair<std::string_view, Value>>& member) {
  using Record = typename Map::mapped_type;
  const std::size_t count = member.size();
  struct Entry {
    Uuid id;
    Record record{};
  };
  std::vector<Entry> entries(count);
  std::vector<ReadStatus> failures(count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{count};
  std::mutex escaped_lock;
  std::exception_ptr escaped;

  auto read_runs = [&] {
    try {
      for (;;) {
        const std::size_t begin = next.fetch_add(MEMBERS_PER_TAKE, std::memory_order_relaxed);
        if (begin >= count) return;
        const std::size_t end = std::min(count, begin + MEMBERS_PER_TAKE);
        for (std::size_t i = begin; i < end; ++i) {
          // Members after a known failure cannot change the outcome.
          if (i > first_failure.load(std::memory_order_relaxed)) return;
          ReadStatus status;
          if (auto id = Uuid::parse(member[i].first)) {
            entries[i].id = *id;
            status = read_value(value_of(member[i].second), entries[i].record);
          } else {
            status = err("UUID parsing failed: " + std::move(id).error());
          }
          if (!status) {
            failures[i] = std::move(status);
            std::size_t known = first_failure.load(std::memory_order_relaxed);
            while (i < known && !first_failure.compare_exchange_weak(known, i)) {
            }
            return;
          }
        }
      }
    } catch (...) {
      std::lock_guard hold(escaped_lock);
      if (!escaped) escaped = std::current_exception();
      first_failure.store(0);  // the others stop soon; the exception is what is reported
    }
  };

  std::vector<std::thread> readers;
  if (count >= PARALLEL_MIN_MEMBERS) {
    const std::size_t wanted =
        std::min({MAX_READERS, static_cast<std::size_t>(std::thread::hardware_concurrency()), count / 256});
    for (std::size_t r = 1; r < wanted; ++r) {
      try {
        readers.emplace_back(read_runs);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the calling thread reads what is left
      }
    }
  }
  read_runs();
  for (auto& reader : readers) reader.join();
  if (escaped) std::rethrow_exception(escaped);
  if (const std::size_t bad = first_failure.load(); bad < count) return err(std::move(failures[bad]).error());

  // Every record is read by now, so the count is no claim of the input's: the map is sized
  // for all of them at once rather than rehashed as it fills.
  Map map;
  map.reserve(count);
  for (auto& entry : entries) map.insert_or_assign(entry.id, std::move(entry.record));
  return map;
}

template <class Map>
Result<Map> read_map(const json& value) {
  if (!value.is_object()) return err(json_error::invalid_type(value, "a map"));
  const auto& members = value.get_ref<const json::object_t&>();
  std::vector<std::pair<std::string_view, const json*>> member;
  member.reserve(members.size());
  for (const auto& [key, record] : members) member.emplace_back(key, &record);
  return read_members<Map>(member);
}

// The fast parser's object keeps the text's order and every duplicate: sorted here, and of
// equal names the last kept, the members are those of the plain parser's object. A map read
// in pieces has its members in the pieces in turn.
template <class Map>
Result<Map> read_map(std::span<const element> pieces) {
  std::size_t total = 0;
  for (const element& piece : pieces) {
    simdjson::dom::object members;
    if (piece.get_object().get(members) != simdjson::SUCCESS) return err(json_error::invalid_type(piece, "a map"));
    total += members.size();
  }
  std::vector<std::pair<std::string_view, element>> member;
  member.reserve(total);
  for (const element& piece : pieces)
    for (simdjson::dom::key_value_pair m : simdjson::dom::object(piece)) member.emplace_back(m.key, m.value);
  const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Pushes often come in order already: then only the check is paid.
  if (!std::is_sorted(member.begin(), member.end(), by_name)) std::stable_sort(member.begin(), member.end(), by_name);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < member.size(); ++i) {
    if (i + 1 < member.size() && member[i + 1].first == member[i].first) continue;
    member[kept++] = member[i];
  }
  member.resize(kept);
  return read_members<Map>(member);
}

}  // namespace

ReadStatus read_value(const json& value, Mapping& out) { return json_read::read_record(value, MAPPING_SHAPE, out); }
ReadStatus read_value(const json& value, Profile& out) { return json_read::read_record(value, PROFILE_SHAPE, out); }
ReadStatus read_value(const json& value, Macro& out) { return json_read::read_record(value, MACRO_SHAPE, out); }

ReadStatus read_value(const element& value, Mapping& out) { return json_read::read_record(value, MAPPING_SHAPE, out); }
ReadStatus read_value(const element& value, Profile& out) { return json_read::read_record(value, PROFILE_SHAPE, out); }
ReadStatus read_value(const element& value, Macro& out) { return json_read::read_record(value, MACRO_SHAPE, out); }

Result<ProfileMap> read_profiles(const json& value) { return read_map<ProfileMap>(value); }
Result<MacroMap> read_macros(const json& value) { return read_map<MacroMap>(value); }

Result<Profile> read_profile(const json& value) { return read_whole<Profile>(value); }
Result<Mapping> read_mapping(const json& value) { return read_whole<Mapping>(value); }
Result<Macro> read_macro(const json& value) { return read_whole<Macro>(value); }

namespace {

// Ids are written as they are: their text form needs no escaping.
auto uuid_text(const Uuid& id) {
  return [&id](std::string& out) {
    out += '"';
    id.append_to(out);
    out += '"';
  };
}

}  // namespace

void write_text(std::string& out, const Mapping& mapping) {
  json_text::ObjectWriter(out)
      .record("key", mapping.key)
      .boolean("block_input", mapping.block_input)
      .value("resource_id", uuid_text(mapping.resource_id))
      .string("resource_type", mapping.resource_type)
      .string("mode", mapping.mode)
      .close();
}

void write_text(std::string& out, const Profile& profile) {
  json_text::ObjectWriter(out)
      .value("id", uuid_text(profile.id))
      .string("name", profile.name)
      .optional_string("file_path", profile.file_path)
      .array("mappings", profile.mappings)
      .close();
}

std::string to_text(const Profile& profile) {
  std::string out;
  write_text(out, profile);
  return out;
}

std::string to_text(const std::optional<Profile>& profile) {
  if (!profile) return "null";
  return to_text(*profile);
}

namespace fast {

Result<ProfileMap> read_profiles(const element& value) { return read_map<ProfileMap>(std::span(&value, 1)); }
Result<MacroMap> read_macros(const element& value) { return read_map<MacroMap>(std::span(&value, 1)); }
template <class Map>
template <class Value>
void MapRuns<Map>::read_member(std::string_view name, const Value& value) {
  Entry& entry = *entries_.emplace_back(std::make_unique<Entry>());
  entry.name = std::string(name);
  ReadStatus status;
  if (auto id = Uuid::parse(name)) {
    entry.id = *id;
    status = read_value(value, entry.record);
  } else {
    status = err("UUID parsing failed: " + std::move(id).error());
  }
  if (!status) {
    entry.failed = true;
    entry.error = std::move(status).error();
    entry.record = {};
  }
}

template <class Map>
void MapRuns<Map>::read(simdjson::dom::object members) {
  for (simdjson::dom::key_value_pair m : members) read_member(m.key, m.value);
}

template <class Map>
void MapRuns<Map>::read(const nlohmann::json& members) {
  for (const auto& [name, value] : members.items()) read_member(name, value);
}

template <class Map>
Result<Map> MapRuns<Map>::finish() {
  const auto by_name = [](const std::unique_ptr<Entry>& a, const std::unique_ptr<Entry>& b) {
    return a->name < b->name;
  };
  if (!std::is_sorted(entries_.begin(), entries_.end(), by_name))
    std::stable_sort(entries_.begin(), entries_.end(), by_name);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1]->name == entries_[i]->name) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  for (auto& entry : entries_)
    if (entry->failed) return err(std::move(entry->error));
  Map map;
  map.reserve(entries_.size());
  for (auto& entry : entries_) {
    map.insert_or_assign(entry->id, std::move(entry->record));
    entry.reset();
  }
  entries_.clear();
  entries_.shrink_to_fit();
  return map;
}

template class MapRuns<MacroMap>;
template class MapRuns<ProfileMap>;

Result<ProfileMap> read_profiles(std::span<const element> pieces) { return read_map<ProfileMap>(pieces); }
Result<MacroMap> read_macros(std::span<const element> pieces) { return read_map<MacroMap>(pieces); }
Result<Profile> read_profile(const element& value) { return read_whole<Profile>(value); }
Result<Mapping> read_mapping(const element& value) { return read_whole<Mapping>(value); }
Result<Macro> read_macro(const element& value) { return read_whole<Macro>(value); }

}  // namespace fast

}  // namespace vornic::records
