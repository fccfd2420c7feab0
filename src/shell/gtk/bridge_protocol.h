// The page side of the command bridge and the messages it exchanges with the core.
//
// Scripts injected into the top frame of the application's own pages (never into frames,
// never into other origins) give the page
//   window.quorvanel.invoke(name, args)   -> Promise, settled with the command's answer
//                                            (resolved) or its error value (rejected)
//   window.quorvanel.listen(event, fn)    -> a function that stops listening; fn gets
//                                            {event, payload}
//   window.quorvanel.unlisten(event, fn)
// Messages go through a script message handler with a reply that exists only in an isolated
// script world, where the bridge's own script runs; the page's world reaches it through
// document events. Each message carries a key made at random for this run and kept in that
// script's closure, so neither page script nor another frame can forge one (the web view's
// own URL is checked as well).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/streamed_push.h"

namespace vornic::shell::gtk {

// Name of the script message handler.
inline constexpr std::string_view kHandlerName = "quorvanel";
// The isolated script world that alone holds the handler and the bridge's own script.
inline constexpr std::string_view kBridgeWorld = "quorvanel-bridge";

// Whether two keys are the same, compared in constant time.
bool same_bridge_key(std::string_view a, std::string_view b);

// A fresh random key (hex) for this run.
std::string make_bridge_key();

// The bridge's own script, injected at document start into the top frame's isolated world
// kBridgeWorld: it holds the key and posts to the handler.
std::string bridge_script(std::string_view key);
// The page's window.quorvanel, injected at document start into the top frame's own world: it
// reaches the bridge's script through document events and holds no key.
std::string bridge_page_script();

struct BridgeCall {
  std::string command;
  Payload payload;  // the JSON args (an object unless the page passed something else), or bytes
};

// Largest message text read from the page (a push of every macro runs to tens of MiB).
inline constexpr std::size_t kMaxBridgeMessage = std::size_t{256} << 20;
// Largest message text of any other command: their arguments are a few names and values.
inline constexpr std::size_t kMaxSmallBridgeMessage = std::size_t{16} << 20;

// The limit of a message naming `command`: kMaxBridgeMessage for the commands that carry
// record sets or a script's body, kMaxSmallBridgeMessage for every other name.
std::size_t bridge_message_limit(std::string_view command);

// How much of a message's start is read to learn its command before the whole is read.
inline constexpr std::size_t kBridgeHeadLength = 256;

// Judges a message by its first characters `head` (as the bridge's script writes it:
// {"key":"...","cmd":"...", ...) and its length in UTF-16 units, which its UTF-8 text is
// never shorter than, before the whole text is converted and parsed. Fails with "not a bridge
// message: at least N bytes is over the limit of M bytes" past the command's limit; a head
// that names no command is held to the smaller limit.
Status check_bridge_message_size(std::string_view head, std::size_t length);

// Reads one message text from the page. Fails with "not a bridge message" for anything
// malformed, "not a bridge message: nested deeper than 512 levels" or "...: N bytes is over
// the limit of M bytes" past the bounds, and "wrong key" when the key does not match
// (compared in constant time). The arguments are moved out of the parsed text, not copied.
Result<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key);

// A record push too long for one message comes in pieces: the bridge's script cuts the
// arguments' JSON text (written once, by the page) into parts of at most kBridgeChunkLength
// UTF-16 units, never inside a surrogate pair, and posts each as an object
// {key, cmd, push, seq, last, part}. The pieces are read as they arrive, in order, off the
// main thread (see shell/streamed_push.h), or joined here and the whole parsed off it. Each
// piece is still turned into text on the main thread: a quarter of a MiB holds it for a
// fraction of a millisecond, and larger pieces make a push no faster.
inline constexpr std::size_t kBridgeChunkLength = std::size_t{256} << 10;
// Largest push joined from pieces: far more than any record set the interface holds.
inline constexpr std::size_t kMaxBridgePush = std::size_t{4} << 30;
// Pushes that may be open at once in one window: a page that starts more drops its oldest.
inline constexpr std::size_t kMaxOpenPushes = 4;

struct BridgeChunk {
  std::string command;
  double push = 0;   // the page's number for the call
  double seq = 0;    // 0, 1, 2, ... in the order the pieces were cut
  double total = 0;  // the whole text's length in UTF-16 units, which its UTF-8 about fills
  bool last = false;
  std::string part;
};

// The pieces of a window's open pushes. Main thread only.
class PushAssembler {
 public:
  // Takes one piece. None while the push is still open; the call once the last piece came:
  // its payload the push that read the set as it came, when `readers` has a reader for the
  // command and the arguments begin with the set, else the joined message text, unparsed.
  // Fails, dropping the push, with "not a bridge message: ..." for a piece out of order, for
  // a command that pushes no records, or past kMaxBridgePush.
  Result<std::optional<BridgeCall>> add(BridgeChunk chunk, const PushReaders& readers = {});
  // Drops every open push (the page went away).
  void clear();
  std::size_t open() const { return open_.size(); }
  PushAssembler() = default;
  PushAssembler(const PushAssembler&) = delete;
  PushAssembler& operator=(const PushAssembler&) = delete;
  ~PushAssembler() { clear(); }

 private:
  struct Open {
    double push;
    std::string command;
    double next_seq;
    std::string text;
    std::shared_ptr<StreamedPush> stream;  // reading the pieces as they come, or none
    std::size_t size = 0;                  // of the message so far
  };
  // Drops one open push, its text's huge-page advice first.
  void close(std::vector<Open>::iterator at);
  std::vector<Open> open_;
};

// The text the page's pending promise is resolved with: {"ok": bool, "value": ...}.
std::string reply_text(const Reply& reply);

// Script that hands `event` with the JSON text `payload` to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace vornic::shell::gtk
