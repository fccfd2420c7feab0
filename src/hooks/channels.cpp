#include "hooks/channels.h"

#include <utility>

#include "runtime/once_cell.h"

namespace vornic::hooks {
namespace {

using runtime::OnceCell;
using runtime::broadcast::Sender;

// One slot per channel, holding its sending end once created. The slots are never
// destroyed: producers and tasks may still use them while the process exits.
template <class T>
struct Slot {
  OnceCell<Sender<T>> cell;
  const std::size_t capacity;

  Sender<T>& get_or_create() {
    return cell.get_or_init([this] {
      // The receiving end that creation yields is dropped at once; only the sender
      // is kept, so the channel never closes.
      return runtime::broadcast::channel<T>(capacity).first;
    });
  }

  std::size_t send(T message) {
    if (Sender<T>* s = cell.get()) return s->send(std::move(message));
    return 0;
  }
};

Slot<RawKeyEvent>& keyboard() {
  static auto* s = new Slot<RawKeyEvent>{{}, KEYBOARD_CHANNEL_CAPACITY};
  return *s;
}
Slot<records::MouseEventData>& mouse() {
  static auto* s = new Slot<records::MouseEventData>{{}, MOUSE_CHANNEL_CAPACITY};
  return *s;
}
Slot<HidReport>& hid() {
  static auto* s = new Slot<HidReport>{{}, HID_CHANNEL_CAPACITY};
  return *s;
}
Slot<std::string>& focus() {
  static auto* s = new Slot<std::string>{{}, FOCUS_CHANNEL_CAPACITY};
  return *s;
}
Slot<PanicStopSignal>& panic_stop() {
  static auto* s = new Slot<PanicStopSignal>{{}, PANIC_STOP_CHANNEL_CAPACITY};
  return *s;
}

}  // namespace

void RawKeyEvent::broadcast(RawKeyEvent event) { send_keyboard(std::move(event)); }

Receiver<RawKeyEvent> subscribe_keyboard() { return keyboard().get_or_create().subscribe(); }
Receiver<records::MouseEventData> subscribe_mouse() { return mouse().get_or_create().subscribe(); }
Receiver<HidReport> subscribe_hid() { return hid().get_or_create().subscribe(); }
Receiver<std::string> subscribe_focus() { return focus().get_or_create().subscribe(); }
Receiver<PanicStopSignal> subscribe_panic_stop() { return panic_stop().get_or_create().subscribe(); }

void create_keyboard_channel() { keyboard().get_or_create(); }
void create_mouse_channel() { mouse().get_or_create(); }
void create_hid_channel() { hid().get_or_create(); }
void create_focus_channel() { focus().get_or_create(); }
void create_panic_stop_channel() { panic_stop().get_or_create(); }
void create_raw_input_channels() {
  create_keyboard_channel();
  create_mouse_channel();
  create_hid_channel();
}

bool keyboard_channel_created() { return keyboard().cell.get() != nullptr; }
bool mouse_channel_created() { return mouse().cell.get() != nullptr; }
bool hid_channel_created() { return hid().cell.get() != nullptr; }
bool focus_channel_created() { return focus().cell.get() != nullptr; }
bool panic_stop_channel_created() { return panic_stop().cell.get() != nullptr; }

std::size_t send_keyboard(RawKeyEvent event) { return keyboard().send(std::move(event)); }
std::size_t send_mouse(records::MouseEventData event) { return mouse().send(std::move(event)); }
std::size_t send_hid(HidReport report) { return hid().send(std::move(report)); }
std::size_t send_focus(std::string program_path) { return focus().send(std::move(program_path)); }
std::size_t send_panic_stop() { return panic_stop().send(PanicStopSignal{}); }

}  // namespace vornic::hooks
