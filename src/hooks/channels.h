// The five process-wide input channels and their messages.
//
// Each channel is created once, on first use, by the part that starts producing or by
// the first subscriber, and lives until the process exits. Producers never create a
// channel: a message for a channel that does not exist yet is dropped. Every subscriber
// receives every message sent after it subscribed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/input.h"
#include "runtime/broadcast.h"

namespace vornic::hooks {

// One key transition as the raw-input parser or the keyboard hook saw it.
// Its JSON text (the `key-event` payload) is written by the key-name module (hooks/mod).
struct RawKeyEvent {
  std::uint16_t virtual_key = 0;
  std::uint32_t scan_code = 0;
  std::uint32_t flags = 0;               // 0x80 on release, 0 on press; no other bit is set
  std::uint64_t delay = 0;               // always 0 from the producers
  std::optional<std::string> device_id;  // keyboard device path; none from the hook
  // The modifiers held with this event (LIVE_MODIFIERS bits) as the keyboard hook saw them:
  // a handler that runs later, when a quick chord has been let go, still matches its
  // modifiers. None from producers that did not look; matching then reads the live state.
  std::optional<std::uint8_t> modifiers;

  // The keyboard hook's way of sending: sends `event` on the keyboard channel, or drops
  // it when the channel does not exist yet.
  static void broadcast(RawKeyEvent event);

  bool operator==(const RawKeyEvent&) const = default;
};

// One input report of a vendor-defined HID device.
struct HidReport {
  std::string device_id;  // device interface path
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::optional<std::string> product_name;  // display name chosen at registration
  std::vector<std::uint8_t> raw_data;       // exactly one report

  bool operator==(const HidReport&) const = default;
};

// The panic-stop request carries nothing.
struct PanicStopSignal {
  bool operator==(const PanicStopSignal&) const = default;
};

inline constexpr std::size_t KEYBOARD_CHANNEL_CAPACITY = 256;
inline constexpr std::size_t MOUSE_CHANNEL_CAPACITY = 256;
inline constexpr std::size_t HID_CHANNEL_CAPACITY = 256;
inline constexpr std::size_t FOCUS_CHANNEL_CAPACITY = 32;
inline constexpr std::size_t PANIC_STOP_CHANNEL_CAPACITY = 4;

template <class T>
using Receiver = runtime::broadcast::Receiver<T>;

// Subscribing creates the channel if needed; the receiver sees messages sent from now
// on. Dropping it unsubscribes.
Receiver<RawKeyEvent> subscribe_keyboard();
Receiver<records::MouseEventData> subscribe_mouse();
Receiver<HidReport> subscribe_hid();
Receiver<std::string> subscribe_focus();  // full image path of the foreground program
Receiver<PanicStopSignal> subscribe_panic_stop();

// Creation without subscribing, for the parts that start producing.
void create_keyboard_channel();
void create_mouse_channel();
void create_hid_channel();
void create_focus_channel();
void create_panic_stop_channel();
// Keyboard, mouse and HID, in that order (the raw-input registration's first step).
void create_raw_input_channels();

// Whether a channel has been created; never creates it.
bool keyboard_channel_created();
bool mouse_channel_created();
bool hid_channel_created();
bool focus_channel_created();
bool panic_stop_channel_created();

// Producers' sends: never wait and never create the channel. Each returns how many
// receivers will see the message; 0 when the channel does not exist yet or nobody is
// subscribed (the message is dropped). Producers ignore the result.
std::size_t send_keyboard(RawKeyEvent event);
std::size_t send_mouse(records::MouseEventData event);
std::size_t send_hid(HidReport report);
std::size_t send_focus(std::string program_path);
std::size_t send_panic_stop();

}  // namespace vornic::hooks
