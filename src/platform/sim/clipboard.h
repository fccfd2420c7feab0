// The simulated clipboard: text, other content, and failures on demand.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace vornic::platform::sim {

class SimClipboard final : public platform::Clipboard {
 public:
  Result<std::optional<std::string>, ClipboardError> get_text(std::stop_token stop) override;
  Result<void, ClipboardError> set_text(std::string_view text, std::stop_token stop) override;

  // --- controls ---
  // Empties the clipboard and clears any armed failure.
  void reset();
  // What another program put there: text, or content that is not text (an image).
  void put_text(std::string text);
  void put_image();
  // The text held now; nullopt when there is none.
  std::optional<std::string> text();
  // Every read and write fails with `error` until fail() is called with nullopt.
  void fail(std::optional<ClipboardError> error);
  std::uint64_t writes();

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<ClipboardError> failure_;
  std::uint64_t writes_ = 0;
};

SimClipboard& clipboard();

}  // namespace vornic::platform::sim
