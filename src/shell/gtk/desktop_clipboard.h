// The desktop's clipboard through GTK. GTK lives on the main thread, so a call from any
// other thread (a script's) is posted to the main loop and waits for its answer, giving up
// when the caller is stopped or the main loop does not answer in time.
#pragma once

#include <chrono>

#include "platform/clipboard.h"

namespace vornic::shell::gtk {

class DesktopClipboard final : public platform::Clipboard {
 public:
  // `answer_wait`: how long a call waits for the main loop (and a program that owns the
  // clipboard) before it reports the clipboard held by another party.
  explicit DesktopClipboard(std::chrono::milliseconds answer_wait = std::chrono::seconds(5));

  Result<std::optional<std::string>, platform::ClipboardError> get_text(std::stop_token stop) override;
  Result<void, platform::ClipboardError> set_text(std::string_view text, std::stop_token stop) override;

 private:
  std::chrono::milliseconds answer_wait_;
};

}  // namespace vornic::shell::gtk
