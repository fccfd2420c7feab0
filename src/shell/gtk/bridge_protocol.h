// The page side of the command bridge and the messages it exchanges with the core.
//
// A script injected into the top frame of the application's own pages (never into frames,
// never into other origins) gives the page
//   window.quorvanel.invoke(name, args)   -> Promise, settled with the command's answer
//                                            (resolved) or its error value (rejected)
//   window.quorvanel.listen(event, fn)    -> a function that stops listening; fn gets
//                                            {event, payload}
//   window.quorvanel.unlisten(event, fn)
// Messages go through a script message handler with a reply. Each carries a key made at
// random for this run and kept in the script's closure: a frame of another origin can post
// to the handler but cannot read the key, so the core can tell its own top frame's calls
// from forged ones (the web view's own URL is checked as well).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/bridge.h"

namespace vornic::shell::gtk {

// Name of the script message handler.
inline constexpr std::string_view kHandlerName = "quorvanel";

// A fresh random key (hex) for this run.
std::string make_bridge_key();

// The script injected at document start.
std::string bridge_script(std::string_view key);

struct BridgeCall {
  std::string command;
  Payload payload;  // the JSON args (an object unless the page passed something else), or bytes
};

// Largest message text read from the page (a push of every macro runs to tens of MiB).
inline constexpr std::size_t kMaxBridgeMessage = std::size_t{256} << 20;

// Reads one message text from the page. Fails with "not a bridge message" for anything
// malformed, "not a bridge message: nested deeper than 512 levels" or "...: N bytes is over
// the limit of M bytes" past the bounds, and "wrong key" when the key does not match
// (compared in constant time). The arguments are moved out of the parsed text, not copied.
Result<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key);

// The text the page's pending promise is resolved with: {"ok": bool, "value": ...}.
std::string reply_text(const Reply& reply);

// Script that hands `event` with the JSON text `payload` to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace vornic::shell::gtk
