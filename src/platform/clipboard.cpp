#include "platform/clipboard.h"

#include <atomic>

#include "platform/sim/clipboard.h"

namespace vornic::platform {

namespace {
std::atomic<Clipboard*> g_clipboard_backend{nullptr};
}

std::string clipboard_error_text(const ClipboardError& error) {
  switch (error.kind) {
    case ClipboardErrorKind::Unsupported:
      return "The selected clipboard is not supported with the current system configuration.";
    case ClipboardErrorKind::Occupied:
      return "The native clipboard is not accessible due to being held by another party.";
    case ClipboardErrorKind::ConversionFailure:
      return "The image or the text that was about the be transferred to/from the clipboard could not be "
             "converted to the appropriate format.";
    case ClipboardErrorKind::Unknown: break;
  }
  return "Unknown error while interacting with the clipboard: " + error.description;
}

Clipboard& clipboard() {
  Clipboard* b = g_clipboard_backend.load(std::memory_order_acquire);
  return b ? *b : sim::clipboard();
}

void set_clipboard_backend(Clipboard* backend) { g_clipboard_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
