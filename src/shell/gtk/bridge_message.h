// Reads one message the page posted to the bridge's handler, as the script value the web
// view hands over. Its size is judged from its length and first characters before the text
// is converted whole, so an oversized message is refused at once, not after seconds of
// copying and parsing while the window waits.
#pragma once

#include <jsc/jsc.h>

#include <string_view>

#include "base/result.h"
#include "shell/gtk/bridge_protocol.h"

namespace vornic::shell::gtk {

// Fails with "not a bridge message" for a value that is no text, with the size check's text
// past its command's limit, else as parse_bridge_message does.
Result<BridgeCall> read_bridge_message(JSCValue* value, std::string_view key);

// Whether the value is a piece of a push (an object), not a message text.
bool is_bridge_chunk(JSCValue* value);

// Reads one piece of a push: {key, cmd, push, seq, last, part, total}. Fails with "not a bridge
// message" for any other shape or a part over kBridgeChunkLength units, and "wrong key" when the
// key does not match.
Result<BridgeChunk> read_bridge_chunk(JSCValue* value, std::string_view key);

}  // namespace vornic::shell::gtk
