#include "hooks/hotstring_watch.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "hooks/mod.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"

namespace vornic::hooks {

std::atomic<bool> HAS_HOTSTRINGS{false};

namespace {

namespace pf = platform;

constexpr std::uint16_t kBackspace = 8;

// A key-down as the hook saw it, and the trigger it completed.
struct Seen {
  std::uint16_t vk = 0;
  std::optional<std::string> completed;
};

// Key-downs the script has not dispatched yet; a script that falls this far behind matches
// the older ones by itself.
constexpr std::size_t kSeenKept = 256;

struct Owner {
  std::vector<std::string> triggers;
  std::string typed;
  int pending = 0;  // triggers matched and not yet answered
  std::deque<Seen> seen;
};

struct Watch {
  std::mutex mu;
  std::map<std::uint64_t, Owner> owners;
  std::uint64_t next_id = 1;
  std::vector<std::uint16_t> watched;  // as last told to the platform
};

Watch& watch() {
  static Watch* w = new Watch();  // the hook may run while the process exits
  return *w;
}

// The keys that type the last character of some trigger: their presses must wait for the
// hook before any program has them, so that nothing typed after slips past the hold.
std::vector<std::uint16_t> last_keys(const Watch& w) {
  std::set<std::uint16_t> keys;
  for (const auto& [id, owner] : w.owners) {
    for (const std::string& t : owner.triggers) {
      if (t.empty() || static_cast<unsigned char>(t.back()) >= 0x80) continue;
      const std::int16_t lookup = pf::keyboard_layout().vk_key_scan(static_cast<char16_t>(t.back()));
      if (lookup != -1) keys.insert(static_cast<std::uint16_t>(lookup & 0xFF));
    }
  }
  return {keys.begin(), keys.end()};
}

// Under the watch's lock.
void publish(Watch& w, std::unique_lock<std::mutex>& lk) {
  bool any = false;
  for (const auto& [id, owner] : w.owners) any = any || !owner.triggers.empty();
  HAS_HOTSTRINGS.store(any, std::memory_order_relaxed);
  std::vector<std::uint16_t> keys = last_keys(w);
  if (keys == w.watched) return;
  w.watched = keys;
  lk.unlock();
  pf::input().set_watched_keys(keys);
}

}  // namespace

bool update_typed_text(std::string& typed, std::uint16_t vk, const std::string& key_text) {
  if (vk == kBackspace) {
    // One whole UTF-8 sequence: continuation bytes, then the byte that starts it.
    while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80) typed.pop_back();
    if (!typed.empty()) typed.pop_back();
    return false;
  }
  const bool printable = key_text.size() == 1 && static_cast<unsigned char>(key_text[0]) >= 0x20 &&
                         static_cast<unsigned char>(key_text[0]) != 0x7F;
  if (!printable) {
    typed.clear();
    return false;
  }
  typed += key_text;
  if (typed.size() > kTypedTextLimit) typed.erase(0, typed.size() - kTypedTextKeep);
  return true;
}

HotstringWatch::HotstringWatch() {
  Watch& w = watch();
  std::lock_guard lk(w.mu);
  id_ = w.next_id++;
  w.owners[id_].typed.reserve(kTypedTextLimit + 1);
}

HotstringWatch::~HotstringWatch() {
  Watch& w = watch();
  std::unique_lock lk(w.mu);
  int pending = 0;
  if (auto it = w.owners.find(id_); it != w.owners.end()) {
    pending = it->second.pending;
    w.owners.erase(it);
  }
  publish(w, lk);
  for (int i = 0; i < pending; ++i) pf::input().release_user_keys();
}

void HotstringWatch::set_triggers(const std::vector<std::string>& triggers) {
  Watch& w = watch();
  std::unique_lock lk(w.mu);
  Owner& owner = w.owners[id_];
  owner.triggers = triggers;
  publish(w, lk);
}

bool HotstringWatch::take_key(std::uint16_t vk, std::optional<std::string>& completed) {
  completed.reset();
  Watch& w = watch();
  std::lock_guard lk(w.mu);
  auto it = w.owners.find(id_);
  if (it == w.owners.end()) return false;
  std::deque<Seen>& seen = it->second.seen;
  // A key the script never got (its queue dropped it) is passed over.
  while (!seen.empty() && seen.front().vk != vk) seen.pop_front();
  if (seen.empty()) return false;
  completed = std::move(seen.front().completed);
  seen.pop_front();
  return true;
}

void HotstringWatch::replaced() {
  Watch& w = watch();
  {
    std::lock_guard lk(w.mu);
    auto it = w.owners.find(id_);
    if (it == w.owners.end() || it->second.pending == 0) return;
    --it->second.pending;
  }
  pf::input().release_user_keys();
}

void watch_hotstring_key(std::uint16_t vk, std::uint32_t scan, bool extended) {
  if (!HAS_HOTSTRINGS.load(std::memory_order_relaxed)) return;
  const std::string text = vk == kBackspace ? std::string() : key_char_text(vk, scan, extended);
  Watch& w = watch();
  int matched = 0;
  {
    std::lock_guard lk(w.mu);
    for (auto& [id, owner] : w.owners) {
      // A script without hotstrings keeps its text as it was, as its dispatch does.
      if (owner.triggers.empty()) continue;
      if (owner.seen.size() >= kSeenKept) owner.seen.pop_front();
      Seen& seen = owner.seen.emplace_back(Seen{vk, std::nullopt});
      if (!update_typed_text(owner.typed, vk, text)) continue;
      // The first registered wins, as in the script's dispatch.
      const auto it = std::find_if(owner.triggers.begin(), owner.triggers.end(),
                                   [&](const std::string& t) { return owner.typed.ends_with(t); });
      if (it == owner.triggers.end()) continue;
      seen.completed = *it;
      owner.typed.clear();
      ++owner.pending;
      ++matched;
    }
  }
  if (matched > 0) pf::input().hold_user_keys(matched, kHotstringHoldLimit);
}

}  // namespace vornic::hooks
