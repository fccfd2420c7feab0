#include "platform/sim/clipboard.h"

#include "platform/sim/desktop.h"

namespace vornic::platform::sim {

SimClipboard& clipboard() {
  static SimClipboard* instance = [] {
    auto* c = new SimClipboard();  // lives as long as any script thread may read it
    desktop().on_reset([c] { c->reset(); });
    return c;
  }();
  return *instance;
}

Result<std::optional<std::string>, ClipboardError> SimClipboard::get_text(std::stop_token) {
  std::lock_guard lock(mutex_);
  if (failure_) return Err<ClipboardError>{*failure_};
  return text_;
}

Result<void, ClipboardError> SimClipboard::set_text(std::string_view text, std::stop_token) {
  std::lock_guard lock(mutex_);
  if (failure_) return Err<ClipboardError>{*failure_};
  text_ = std::string(text);
  ++writes_;
  return {};
}

void SimClipboard::reset() {
  std::lock_guard lock(mutex_);
  text_.reset();
  failure_.reset();
  writes_ = 0;
}

void SimClipboard::put_text(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

void SimClipboard::put_image() {
  std::lock_guard lock(mutex_);
  text_.reset();
}

std::optional<std::string> SimClipboard::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

void SimClipboard::fail(std::optional<ClipboardError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::uint64_t SimClipboard::writes() {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace vornic::platform::sim
