// Input the core sends: XTest on the synthesis connection, one flush per batch, each
// event written in the ledger before it goes out.
#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "platform/error.h"
#include "platform/key_trace.h"
#include "platform/keys.h"

#include "platform/x11/input_impl.h"

// After Xlib (input_impl.h).
#include <X11/extensions/XTest.h>

#include "platform/x11/monitors.h"

namespace vornic::platform::x11 {

using namespace input_detail;

namespace {

// An absolute coordinate (0..65535 over `size` pixels from `origin`) as the nearest root
// pixel, so the pixel a caller scaled into that space comes back; kept on the span.
int absolute_to_root(std::int32_t absolute, int origin, int size) {
  if (size <= 0) return origin;
  const std::int64_t scaled = std::int64_t{absolute} * size + 32767;
  const std::int64_t offset = scaled >= 0 ? scaled / 65535 : -((-scaled + 65534) / 65535);
  return static_cast<int>(std::clamp<std::int64_t>(origin + offset, origin, std::int64_t{origin} + size - 1));
}

}  // namespace

std::uint32_t X11Input::send_input(std::span<const InputRecord> inputs) {
  Impl& d = *impl_;
  if (d.lost.load()) {
    set_last_error(error_code::kAccessDenied);
    return 0;
  }
  key_trace::mark(key_trace::kSending);
  std::shared_ptr<const KeyTable> t = key_table();
  std::lock_guard syn_lock(d.syn_mu);
  std::vector<LedgerEntry> sent;
  sent.reserve(inputs.size() * 2);
  auto note = [&](LedgerEntry::Kind kind, std::uint32_t detail, bool press, std::uint64_t extra) {
    sent.push_back({kind, detail, press, extra, Clock::now()});
  };
  // The entries are written before the events go out, so none can come back unexplained.
  std::vector<Fake> fakes;
  std::optional<MonitorLayout> monitors;  // read once a batch, at its first absolute move
  for (const InputRecord& rec : inputs) {
    const std::uint64_t extra = rec.extra_info();
    if (rec.type == INPUT_KEYBOARD) {
      const KeyboardInput& k = rec.ki;
      const bool press = (k.flags & KEYEVENTF_KEYUP) == 0;
      int code = 0;
      bool shift = false;
      if (k.flags & KEYEVENTF_UNICODE) {
        // A character above U+FFFF comes as two units, each pressed and released.
        const char16_t unit = k.scan;
        char32_t c = unit;
        if (unit >= 0xD800 && unit < 0xDC00) {
          if (press) d.pending_high = unit;
          continue;
        }
        if (unit >= 0xDC00 && unit < 0xE000) {
          if (d.pending_high == 0) continue;
          c = 0x10000 + ((char32_t{d.pending_high} - 0xD800) << 10) + (unit - 0xDC00);
          if (!press) d.pending_high = 0;
        }
        if (press || d.unicode_down != c) {
          d.unicode_down = c;
          d.unicode_down_key = d.char_key(c, *t);
        }
        code = d.unicode_down_key.code;
        shift = d.unicode_down_key.shift;
      } else if (k.flags & KEYEVENTF_SCANCODE) {
        code = t->keycode_of_scan(k.scan, (k.flags & KEYEVENTF_EXTENDEDKEY) != 0);
      } else {
        code = t->keycode_of_vk(k.vk);
      }
      if (code == 0) continue;  // no key of this layout: nothing to press
      const int shift_code = t->keycode_of_vk(VK_LSHIFT);
      const bool add_shift = shift && press && !d.down_now(VK_LSHIFT) && !d.down_now(VK_RSHIFT) && shift_code != 0;
      if (add_shift) {
        note(LedgerEntry::Key, static_cast<std::uint32_t>(shift_code), true, extra);
        fakes.push_back({Fake::Key, shift_code, 0, true});
      }
      // Spare key codes too: the next character asks whether its key is still down.
      note(LedgerEntry::Key, static_cast<std::uint32_t>(code), press, extra);
      fakes.push_back({Fake::Key, code, 0, press});
      if (add_shift) {
        note(LedgerEntry::Key, static_cast<std::uint32_t>(shift_code), false, extra);
        fakes.push_back({Fake::Key, shift_code, 0, false});
      }
    } else if (rec.type == INPUT_MOUSE) {
      const MouseInput& m = rec.mi;
      if (m.flags & MOUSEEVENTF_MOVE) {
        note(LedgerEntry::Motion, 0, true, extra);
        if (m.flags & MOUSEEVENTF_ABSOLUTE) {
          if (!monitors) monitors = monitor_layout(d.syn, d.root);
          // 0..65535 spans the whole virtual screen, or else the primary monitor.
          const bool whole = (m.flags & MOUSEEVENTF_VIRTUALDESK) != 0;
          const int x = absolute_to_root(m.dx, whole ? monitors->left : monitors->primary_x,
                                         whole ? monitors->width : monitors->primary_width);
          const int y = absolute_to_root(m.dy, whole ? monitors->top : monitors->primary_y,
                                         whole ? monitors->height : monitors->primary_height);
          fakes.push_back({Fake::Move, x, y, false});
        } else {
          fakes.push_back({Fake::RelMove, m.dx, m.dy, false});
        }
      }
      auto button = [&](std::uint32_t flag, int b, bool press) {
        if ((m.flags & flag) == 0) return;
        note(LedgerEntry::Button, static_cast<std::uint32_t>(b), press, extra);
        fakes.push_back({Fake::Button, b, 0, press});
      };
      button(MOUSEEVENTF_LEFTDOWN, 1, true);
      button(MOUSEEVENTF_LEFTUP, 1, false);
      button(MOUSEEVENTF_RIGHTDOWN, 3, true);
      button(MOUSEEVENTF_RIGHTUP, 3, false);
      button(MOUSEEVENTF_MIDDLEDOWN, 2, true);
      button(MOUSEEVENTF_MIDDLEUP, 2, false);
      const int xb = (m.mouse_data & XBUTTON2) ? 9 : 8;
      button(MOUSEEVENTF_XDOWN, xb, true);
      button(MOUSEEVENTF_XUP, xb, false);
      for (const auto& [flag, up, downb] :
           {std::tuple{MOUSEEVENTF_WHEEL, 4, 5}, std::tuple{MOUSEEVENTF_HWHEEL, 7, 6}}) {
        if ((m.flags & flag) == 0) continue;
        const auto delta = static_cast<std::int32_t>(static_cast<std::int16_t>(m.mouse_data & 0xFFFF));
        const int steps = std::max(1, std::abs(delta) / WHEEL_DELTA);
        const int b = delta >= 0 ? up : downb;
        if (delta == 0) continue;
        for (int i = 0; i < steps; ++i) {
          note(LedgerEntry::Button, static_cast<std::uint32_t>(b), true, extra);
          note(LedgerEntry::Button, static_cast<std::uint32_t>(b), false, extra);
          fakes.push_back({Fake::Button, b, 0, true});
          fakes.push_back({Fake::Button, b, 0, false});
        }
      }
    }
  }
  {
    std::lock_guard lk(d.mu);
    if (d.hold_engaged) {
      // The user's keys are held: the capture thread sends it past the hold, in order.
      d.hold_items.push_back({std::move(sent), std::move(fakes)});
      d.wake();
      return static_cast<std::uint32_t>(inputs.size());
    }
    d.ledger.insert(d.ledger.end(), sent.begin(), sent.end());
  }
  d.send_fakes(fakes, d.syn);
  XFlush(d.syn);
  key_trace::mark(key_trace::kFlushed);
  return static_cast<std::uint32_t>(inputs.size());
}

bool X11Input::get_cursor_pos(Point& out) {
  Impl& d = *impl_;
  if (d.lost.load()) return false;
  std::lock_guard lk(d.syn_mu);
  Window r, c;
  int wx = 0, wy = 0;
  unsigned m = 0;
  Point at;
  if (XQueryPointer(d.syn, d.root, &r, &c, &at.x, &at.y, &wx, &wy, &m) == 0) return false;
  // Screen coordinates have the primary monitor's top-left corner at (0, 0).
  const MonitorLayout monitors = monitor_layout(d.syn, d.root);
  out = {at.x - monitors.primary_x, at.y - monitors.primary_y};
  return true;
}

}  // namespace vornic::platform::x11
