// The desktop's clipboard, as text. Other programs hold it at times; a backend retries
// briefly and then reports it held.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vornic::platform {

enum class ClipboardErrorKind {
  Unsupported,        // this clipboard does not exist on the system
  Occupied,           // another party holds it
  ConversionFailure,  // the content could not be turned into or out of text
  Unknown,            // anything else; `description` says what
};

struct ClipboardError {
  ClipboardErrorKind kind = ClipboardErrorKind::Unknown;
  std::string description;  // for Unknown
};

// The error as scripts read it.
std::string clipboard_error_text(const ClipboardError& error);

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text (UTF-8, exactly as stored); nullopt when it holds no text (it is
  // empty, or holds only other content such as an image). A request of `stop` ends the
  // wait for a busy desktop early, as a failure.
  virtual Result<std::optional<std::string>, ClipboardError> get_text(std::stop_token stop) = 0;
  // Replaces the clipboard's whole content with `text` (UTF-8).
  virtual Result<void, ClipboardError> set_text(std::string_view text, std::stop_token stop) = 0;
};

Clipboard& clipboard();
// nullptr: back to the simulated clipboard.
void set_clipboard_backend(Clipboard* backend);

}  // namespace vornic::platform
