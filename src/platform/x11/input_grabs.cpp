// The passive grabs that hold blocked keys and buttons back from the program in front,
// and the ledger that tells our own synthesised input from the user's.
#include <fmt/format.h>

#include "platform/keys.h"

#include "platform/x11/input_impl.h"

namespace vornic::platform::x11 {

using namespace input_detail;

namespace {

// The X modifier of one of the core's modifier groups (0 Ctrl, 1 Shift, 2 Alt, 3 Win).
unsigned x_mask_of_group(int group) {
  static constexpr unsigned kMasks[4] = {ControlMask, ShiftMask, Mod1Mask, Mod4Mask};
  return kMasks[group];
}

int group_of_vk(std::uint16_t vk) {
  switch (vk) {
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_CONTROL: return 0;
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_SHIFT: return 1;
    case VK_LMENU:
    case VK_RMENU:
    case VK_MENU: return 2;
    case VK_LWIN:
    case VK_RWIN: return 3;
    default: return -1;
  }
}

// The X modifiers a 12-bit core mask names, either side counting as the modifier.
unsigned x_modifiers(std::uint16_t mask) {
  unsigned out = 0;
  for (int g = 0; g < 4; ++g) {
    const std::uint16_t bits = static_cast<std::uint16_t>((1u << g) | (0x10u << (2 * g)) | (0x20u << (2 * g)));
    if (mask & bits) out |= x_mask_of_group(g);
  }
  return out;
}

int button_of_raw_bit(std::uint32_t bit) {
  switch (bit) {
    case 0x1: return 1;
    case 0x4: return 3;
    case 0x10: return 2;
    case 0x40: return 8;
    case 0x100: return 9;
    default: return 0;
  }
}

std::vector<int> buttons_of_message(std::uint32_t message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: return {1};
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK: return {3};
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK: return {2};
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK: return {8, 9};
    case WM_MOUSEWHEEL: return {4, 5};
    case WM_MOUSEHWHEEL: return {6, 7};
    default: return {};  // motion cannot be held back on X11
  }
}

}  // namespace

std::uint64_t X11Input::Impl::own_extra(int source, LedgerEntry::Kind kind, std::uint32_t detail, bool press) {
  std::lock_guard lk(mu);
  if (!xtest_devices.count(source)) return 0;
  const auto now = Clock::now();
  while (!ledger.empty() && now - ledger.front().sent > kLedgerLife) ledger.pop_front();
  for (auto it = ledger.begin(); it != ledger.end(); ++it) {
    if (it->kind == kind && it->detail == detail && it->press == press) {
      const std::uint64_t extra = it->extra_info;
      ledger.erase(it);
      return extra;
    }
  }
  return 0;
}

bool X11Input::Impl::from_xtest(int source) {
  std::lock_guard lk(mu);
  return xtest_devices.count(source) != 0;
}

bool X11Input::Impl::grabbed_detail(bool key, int detail) const {
  for (const Grab& g : grabs)
    if (g.key == key && g.detail == detail) return true;
  return false;
}

std::set<Grab> X11Input::Impl::wanted_grabs() {
  BlockedInput b;
  std::vector<std::uint16_t> watched;
  std::shared_ptr<const KeyTable> t;
  unsigned num = 0;
  {
    std::lock_guard lk(mu);
    b = blocked;
    watched = watched_vks;
    t = table;
    num = num_lock_mask;
  }
  (void)num;
  std::set<Grab> out;
  auto keycode = [&](std::uint16_t vk, std::uint32_t scan) -> int {
    int code = vk != 0 ? t->keycode_of_vk(vk) : 0;
    if (code == 0 && scan != 0)
      code = t->keycode_of_scan(static_cast<std::uint16_t>(scan & 0xFF), (scan & 0xFF00) != 0);
    return code;
  };
  // While the user's keys are held, the hold's grab of the whole keyboard does their work.
  if (!holding) {
    for (const auto& k : b.keys)
      if (int code = keycode(k.vk, k.scan)) out.insert({true, code, XIAnyModifier});
    for (const auto& h : b.hotkeys) {
      const int code = keycode(h.vk, 0);
      if (code == 0) continue;
      unsigned mods = x_modifiers(h.modifiers);
      if (const int g = group_of_vk(h.vk); g >= 0) mods &= ~x_mask_of_group(g);  // held as the key itself
      out.insert({true, code, mods});
    }
    // A press that may complete a hotstring freezes the keyboard until the hooks have had
    // it, so that a hold they ask for starts right behind it.
    for (const std::uint16_t vk : watched)
      if (int code = keycode(vk, 0)) out.insert({true, code, XIAnyModifier});
  }
  for (const auto m : b.mouse_messages)
    for (int button : buttons_of_message(m)) out.insert({false, button, XIAnyModifier});
  for (const auto& btn : b.buttons)
    if (int button = button_of_raw_bit(btn.raw_bit))
      out.insert({false, button, btn.any_modifiers ? XIAnyModifier : x_modifiers(btn.modifiers)});
  return out;
}

void X11Input::Impl::apply_grab(const Grab& g, bool on) {
  std::vector<XIGrabModifiers> mods;
  if (g.modifiers == XIAnyModifier) {
    mods.push_back({static_cast<int>(XIAnyModifier), 0});
  } else {
    // With Caps Lock and Num Lock on or off alike.
    for (unsigned locks : {0u, static_cast<unsigned>(LockMask), num_lock_mask, LockMask | num_lock_mask})
      mods.push_back({static_cast<int>(g.modifiers | locks), 0});
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask{g.key ? master_keyboard : master_pointer, sizeof bits, bits};
  if (g.key) {
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
  } else {
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
  }
  const int type = g.key ? XIGrabtypeKeycode : XIGrabtypeButton;
  const int device = g.key ? master_keyboard : master_pointer;
  if (on) {
    const int failed = capture_requests::passive_grab(cap, cap_ops, type, device, g.detail, root, XIGrabModeSync,
                                                      XIGrabModeAsync, false, mask, mods);
    if (failed > 0)
      say(false, fmt::format("{} {} is grabbed by another program", g.key ? "key code" : "button", g.detail));
  } else {
    capture_requests::passive_ungrab(cap, cap_ops, type, device, g.detail, root, mods);
  }
}

void X11Input::Impl::sync_grabs() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lk(mu);
    generation = wanted_generation;
  }
  const std::set<Grab> want = wanted_grabs();
  for (const Grab& g : grabs)
    if (!want.count(g)) apply_grab(g, false);
  for (const Grab& g : want)
    if (!grabs.count(g)) apply_grab(g, true);
  grabs = want;
  XSync(cap, False);
  std::lock_guard lk(mu);
  applied_generation = generation;
  settled_cv.notify_all();
}

void X11Input::Impl::release_grabs() {
  for (const Grab& g : grabs) apply_grab(g, false);
  grabs.clear();
  XSync(cap, False);
}

void X11Input::set_blocked_input(const BlockedInput& blocks) {
  Impl& d = *impl_;
  {
    std::lock_guard lk(d.mu);
    if (d.blocked == blocks) return;
    d.blocked = blocks;
    ++d.wanted_generation;
  }
  d.wake();
}

}  // namespace vornic::platform::x11
