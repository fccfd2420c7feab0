#include "platform/sim/input.h"

#include <algorithm>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/error.h"
#include "platform/keys.h"
#include "platform/sim/keyboard_layout.h"
#include "platform/sim/screen.h"
#include "platform/sim/world.h"

namespace vornic::platform::sim {

namespace detail {
void bind_current_thread(std::shared_ptr<ThreadState> state);

namespace {

// Where the calling thread is in a hook chain while one of its procedures runs.
struct HookContext {
  const HookChain* chain;
  std::size_t index;
  HookType type;
};
thread_local HookContext* t_hook = nullptr;

struct HookScope {
  HookContext ctx;
  HookContext* prev;
  HookScope(const HookChain& chain, std::size_t index, HookType type) : ctx{&chain, index, type}, prev(t_hook) {
    t_hook = &ctx;
  }
  ~HookScope() { t_hook = prev; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;
};

template <class Data>
constexpr HookType type_of() {
  return std::is_same_v<Data, KeyboardHookData> ? HookType::KeyboardLowLevel : HookType::MouseLowLevel;
}

template <class Data>
LResult run_here(const HookChain& chain, std::size_t i, int code, WParam wp, const Data& d) noexcept {
  HookScope scope(chain, i, type_of<Data>());
  if constexpr (std::is_same_v<Data, KeyboardHookData>)
    return chain[i]->keyboard(code, wp, d);
  else
    return chain[i]->mouse(code, wp, d);
}

template <class Data>
struct HookFrame {
  const HookChain* chain;
  std::size_t index;
  int code;
  WParam wparam;
  const Data* data;
  LResult result;
};

template <class Data>
void hook_trampoline(void* p) noexcept {
  auto* f = static_cast<HookFrame<Data>*>(p);
  f->result = run_here(*f->chain, f->index, f->code, f->wparam, *f->data);
}

// Calls the chain from `from` on: each hook on its owner's thread. A hook whose thread is
// gone or does not take the call in time is skipped.
template <class Data>
LResult invoke_chain(const HookChain& chain, std::size_t from, int code, WParam wp, const Data& d) {
  World& w = world();
  for (std::size_t i = from; i < chain.size(); ++i) {
    Hook& h = *chain[i];
    if (!h.alive.load(std::memory_order_acquire)) continue;
    Lock lk(w.mu);
    if (h.owner.get() == &self(lk)) {
      lk.unlock();
      return run_here(chain, i, code, wp, d);
    }
    HookFrame<Data> frame{&chain, i, code, wp, &d, 0};
    Call call;
    call.fn = &hook_trampoline<Data>;
    call.ctx = &frame;
    if (run_on(*h.owner, call, lk, w.hook_timeout)) return frame.result;
  }
  return 0;
}

bool is_down(const World& w, std::uint16_t vk) { return (w.key_state[vk].load(std::memory_order_relaxed) & 0x80) != 0; }

std::uint16_t sided(std::uint16_t vk, std::uint16_t scan, bool ext) {
  switch (vk) {
    case VK_SHIFT: return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL: return ext ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU: return ext ? VK_RMENU : VK_LMENU;
    default: return vk;
  }
}

void set_down(World& w, std::uint16_t vk, bool down) {
  auto& cell = w.key_state[vk & 0xFF];
  std::uint8_t v = cell.load(std::memory_order_relaxed);
  if (down && !(v & 0x80)) v ^= 0x01;  // each new press flips the toggle (lock keys)
  v = down ? (v | 0x80) : (v & ~0x80);
  cell.store(v, std::memory_order_relaxed);
}

void refresh_generic(World& w) {
  auto pair = [&](std::uint16_t g, std::uint16_t l, std::uint16_t r) {
    const bool d = is_down(w, l) || is_down(w, r);
    std::uint8_t v = w.key_state[g].load(std::memory_order_relaxed);
    w.key_state[g].store(d ? (v | 0x80) : (v & ~0x80), std::memory_order_relaxed);
  };
  pair(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  pair(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  pair(VK_MENU, VK_LMENU, VK_RMENU);
}

std::uint16_t raw_button_bits(std::uint32_t message, std::uint16_t xbutton) {
  switch (message) {
    case WM_LBUTTONDOWN: return RI_MOUSE_LEFT_BUTTON_DOWN;
    case WM_LBUTTONUP: return RI_MOUSE_LEFT_BUTTON_UP;
    case WM_RBUTTONDOWN: return RI_MOUSE_RIGHT_BUTTON_DOWN;
    case WM_RBUTTONUP: return RI_MOUSE_RIGHT_BUTTON_UP;
    case WM_MBUTTONDOWN: return RI_MOUSE_MIDDLE_BUTTON_DOWN;
    case WM_MBUTTONUP: return RI_MOUSE_MIDDLE_BUTTON_UP;
    case WM_XBUTTONDOWN: return xbutton == XBUTTON1 ? RI_MOUSE_BUTTON_4_DOWN : RI_MOUSE_BUTTON_5_DOWN;
    case WM_XBUTTONUP: return xbutton == XBUTTON1 ? RI_MOUSE_BUTTON_4_UP : RI_MOUSE_BUTTON_5_UP;
    case WM_MOUSEWHEEL: return RI_MOUSE_WHEEL;
    case WM_MOUSEHWHEEL: return RI_MOUSE_HWHEEL;
    default: return 0;
  }
}

// The button a message presses or releases, as a virtual key (0 for none).
std::pair<std::uint16_t, bool> button_key(std::uint32_t message, std::uint16_t xbutton) {
  switch (message) {
    case WM_LBUTTONDOWN: return {VK_LBUTTON, true};
    case WM_LBUTTONUP: return {VK_LBUTTON, false};
    case WM_RBUTTONDOWN: return {VK_RBUTTON, true};
    case WM_RBUTTONUP: return {VK_RBUTTON, false};
    case WM_MBUTTONDOWN: return {VK_MBUTTON, true};
    case WM_MBUTTONUP: return {VK_MBUTTON, false};
    case WM_XBUTTONDOWN: return {xbutton == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, true};
    case WM_XBUTTONUP: return {xbutton == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, false};
    default: return {0, false};
  }
}

// A failure escaping a callback of the platform cannot be carried back: it ends the process.
void call_sink(const RawInputSink& sink, const RawInputRecord& r) noexcept { sink(r); }

void deliver_raw(World& w, const RawInputRecord& r, Lock& lk) {
  w.raw_input_log.push_back(r);
  if (!w.raw_input_sink) return;
  std::shared_ptr<RawInputSink> sink = w.raw_input_sink;  // the callback may call back into the platform
  lk.unlock();
  call_sink(*sink, r);
  lk.lock();
}

// The held keys reach their programs, in the order they came.
void let_go_of_keys(World& w) {
  w.received.insert(w.received.end(), w.held_keys.begin(), w.held_keys.end());
  w.held_keys.clear();
  w.held_press.fill(false);
  w.key_holds = 0;
}

void expire_hold(World& w) {
  if (w.key_holds > 0 && w.tick >= w.hold_until) let_go_of_keys(w);
}

void process_key(const PipelineEvent& e) {
  World& w = world();
  KeyboardHookData d;
  std::uint32_t message;
  std::shared_ptr<const HookChain> chain;
  {
    Lock lk(w.mu);
    const std::uint16_t vk = sided(e.vk, e.scan, e.extended);
    const bool alt_key = vk == VK_LMENU || vk == VK_RMENU;
    const bool alt = alt_key ? !e.up : (is_down(w, VK_LMENU) || is_down(w, VK_RMENU));
    const bool ctrl = is_down(w, VK_LCONTROL) || is_down(w, VK_RCONTROL);
    const bool sys = ((alt || alt_key) && !ctrl) || vk == VK_F10;
    message = e.up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    d.vk_code = vk;
    d.scan_code = e.scan;
    d.flags = (e.extended ? LLKHF_EXTENDED : 0) | (e.injected ? LLKHF_INJECTED : 0) | (alt ? LLKHF_ALTDOWN : 0) |
              (e.up ? LLKHF_UP : 0);
    d.time = e.time;
    d.extra_info = e.extra_info;
    chain = w.keyboard_chain;
  }
  const LResult verdict = chain->empty() ? 0 : invoke_chain(*chain, 0, HC_ACTION, message, d);
  const bool swallowed = verdict != 0;

  Lock lk(w.mu);
  expire_hold(w);
  // The user's keys; what this process sends goes through, and so does the release of a
  // key whose press went before the hold. A hold this event asked for starts behind it.
  const std::uint8_t held_vk = static_cast<std::uint8_t>(sided(e.vk, e.scan, e.extended));
  const bool held = w.key_holds > 0 && !e.injected && (!e.up || w.held_press[held_vk]);
  if (held) w.held_press[held_vk] = !e.up;
  w.key_holds += std::exchange(w.holds_asked, 0);
  ProcessedEvent rec;
  rec.seq = e.seq;
  rec.kind = EventKind::Key;
  rec.message = message;
  rec.key = d;
  rec.injected = e.injected;
  rec.swallowed = swallowed;
  w.processed.push_back(rec);
  if (swallowed) return;
  const auto vk = static_cast<std::uint16_t>(d.vk_code);
  if (vk != VK_PACKET) {
    set_down(w, vk, !e.up);
    refresh_generic(w);
  }
  ReceivedInput in;
  in.window = w.foreground;
  if (const Window* win = find_window(w.foreground)) in.process = win->process;
  in.kind = EventKind::Key;
  in.message = message;
  in.vk = vk;
  in.scan = static_cast<std::uint16_t>(d.scan_code);
  in.flags = d.flags;
  in.extra_info = d.extra_info;
  (held ? w.held_keys : w.received).push_back(in);
  RawInputRecord raw;
  raw.kind = EventKind::Key;
  raw.make_code = static_cast<std::uint16_t>(d.scan_code);
  raw.key_flags = static_cast<std::uint16_t>((e.up ? RI_KEY_BREAK : 0) | (e.extended ? RI_KEY_E0 : 0));
  raw.vkey = generic_vk(vk);
  raw.message = message;
  raw.extra_information = static_cast<std::uint32_t>(d.extra_info);
  deliver_raw(w, raw, lk);
}

Point clamp_to_screen(const World& w, Point p) {
  p.x = std::clamp(p.x, 0, std::max(0, w.screen.x - 1));
  p.y = std::clamp(p.y, 0, std::max(0, w.screen.y - 1));
  return p;
}

// An absolute move over the whole virtual screen (the monitors of the simulated screen):
// 0..65535 spans its bounding box, rounded to the nearest pixel, so the pixel a caller
// scaled into that space comes back. False while the screen reports no size.
bool to_virtual_screen(Point absolute, Point& out) {
  const ScreenBounds v = sim::screen().virtual_screen();
  if (v.width <= 0 || v.height <= 0) return false;
  auto axis = [](std::int32_t a, std::int32_t origin, std::int32_t size) {
    const std::int64_t p = origin + (std::int64_t{a} * size + 32767) / 65535;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, origin, std::int64_t{origin} + size - 1));
  };
  out = {axis(absolute.x, v.x, v.width), axis(absolute.y, v.y, v.height)};
  return true;
}

void process_mouse(const PipelineEvent& e) {
  World& w = world();
  MouseHookData d;
  std::shared_ptr<const HookChain> chain;
  Point delta = e.delta;
  {
    Lock lk(w.mu);
    Point pt = w.cursor;
    if (e.message == WM_MOUSEMOVE) {
      const bool on_virtual_screen = e.absolute && e.virtual_desk && to_virtual_screen(e.delta, pt);
      if (on_virtual_screen) {
        // placed and kept on the virtual screen already
      } else if (e.absolute) {
        pt = {static_cast<std::int32_t>((static_cast<std::int64_t>(e.delta.x) * w.screen.x) / 65536),
              static_cast<std::int32_t>((static_cast<std::int64_t>(e.delta.y) * w.screen.y) / 65536)};
      } else if (e.to_pixel) {
        pt = e.pt;
        delta = {pt.x - w.cursor.x, pt.y - w.cursor.y};
      } else {
        pt = {w.cursor.x + e.delta.x, w.cursor.y + e.delta.y};
      }
      if (!on_virtual_screen) pt = clamp_to_screen(w, pt);
    }
    d.pt = pt;
    d.mouse_data = e.mouse_data;
    d.flags = e.injected ? LLMHF_INJECTED : 0;
    d.time = e.time;
    d.extra_info = e.extra_info;
    chain = w.mouse_chain;
  }
  const LResult verdict = chain->empty() ? 0 : invoke_chain(*chain, 0, HC_ACTION, e.message, d);
  const bool swallowed = verdict != 0;

  Lock lk(w.mu);
  ProcessedEvent rec;
  rec.seq = e.seq;
  rec.kind = EventKind::Mouse;
  rec.message = e.message;
  rec.mouse = d;
  rec.injected = e.injected;
  rec.swallowed = swallowed;
  w.processed.push_back(rec);
  const auto xbutton = static_cast<std::uint16_t>(e.mouse_data >> 16);
  if (!swallowed) {
    if (e.message == WM_MOUSEMOVE) w.cursor = d.pt;
    if (auto [vk, pressed] = button_key(e.message, xbutton); vk != 0) set_down(w, vk, pressed);
    ReceivedInput in;
    in.window = w.foreground;
    if (const Window* win = find_window(w.foreground)) in.process = win->process;
    in.kind = EventKind::Mouse;
    in.message = e.message;
    in.pt = d.pt;
    in.mouse_data = d.mouse_data;
    in.flags = d.flags;
    in.extra_info = d.extra_info;
    w.received.push_back(in);
  }
  RawInputRecord raw;
  raw.kind = EventKind::Mouse;
  raw.swallowed_by_hook = swallowed;
  raw.button_flags = raw_button_bits(e.message, xbutton);
  if (e.message == WM_MOUSEWHEEL || e.message == WM_MOUSEHWHEEL)
    raw.button_data = static_cast<std::uint16_t>(e.mouse_data >> 16);
  if (e.message == WM_MOUSEMOVE) {
    raw.mouse_flags = static_cast<std::uint16_t>((e.absolute ? MOUSE_MOVE_ABSOLUTE : 0) |
                                                 (e.virtual_desk ? MOUSE_VIRTUAL_DESKTOP : 0));
    raw.last_x = delta.x;
    raw.last_y = delta.y;
  }
  raw.extra_information = static_cast<std::uint32_t>(d.extra_info);
  deliver_raw(w, raw, lk);
}

void processor_main(std::shared_ptr<ThreadState> me) {
  bind_current_thread(me);
  World& w = world();
  Lock lk(w.mu);
  for (;;) {
    if (w.queue.empty()) {
      if (w.busy) {
        w.busy = false;
        w.idle_cv.notify_all();
        changed();
      }
      me->cv.wait(lk);
      continue;
    }
    const PipelineEvent e = w.queue.pop();
    w.busy = true;
    if (e.release_hold) {
      if (w.key_holds > 0 && --w.key_holds == 0) let_go_of_keys(w);
      w.done_seq = e.seq;
      changed();
      continue;
    }
    lk.unlock();
    if (e.is_key)
      process_key(e);
    else
      process_mouse(e);
    lk.lock();
    w.done_seq = e.seq;
    changed();
  }
}

std::uint64_t enqueue(PipelineEvent e, Lock& lk) {
  World& w = world();
  e.seq = w.next_seq++;
  if (e.time == 0) e.time = w.tick;
  w.queue.push(e);
  if (!w.processor) {
    auto state = std::make_shared<ThreadState>();
    state->id = new_thread_id();
    state->process = w.own_pid;
    state->name = "sim-input";
    state->internal = true;
    state->calls.reserve(4);
    w.processor = state;
    std::thread(processor_main, state).detach();
  }
  w.processor->cv.notify_all();
  (void)lk;
  return e.seq;
}

PipelineEvent key_event(const PhysicalKey& k) {
  PipelineEvent e;
  e.is_key = true;
  e.vk = k.vk;
  e.up = k.up;
  const std::uint32_t pos = sim::keyboard_layout().map_virtual_key(k.vk, MAPVK_VK_TO_VSC_EX);
  e.scan = k.scan != 0 ? k.scan : static_cast<std::uint16_t>(pos & 0xFF);
  e.extended = k.extended.value_or((pos & 0xFF00) == 0xE000);
  return e;
}

PipelineEvent mouse_event(const PhysicalMouse& m) {
  PipelineEvent e;
  e.is_key = false;
  e.message = m.message;
  if (m.message == WM_MOUSEMOVE && m.move_to) {
    e.pt = *m.move_to;
    e.to_pixel = true;
  }
  if (m.message == WM_XBUTTONDOWN || m.message == WM_XBUTTONUP || m.message == WM_XBUTTONDBLCLK)
    e.mouse_data = static_cast<std::uint32_t>(m.xbutton) << 16;
  if (m.message == WM_MOUSEWHEEL || m.message == WM_MOUSEHWHEEL)
    e.mouse_data = static_cast<std::uint32_t>(static_cast<std::uint16_t>(m.wheel_delta)) << 16;
  return e;
}

// The events one synthesised record stands for, in the platform's order.
void expand(const InputRecord& r, std::vector<PipelineEvent>& out) {
  if (r.type == INPUT_KEYBOARD) {
    const KeyboardInput& k = r.ki;
    PipelineEvent e;
    e.is_key = true;
    e.injected = true;
    e.extra_info = k.extra_info;
    e.time = k.time;
    e.up = (k.flags & KEYEVENTF_KEYUP) != 0;
    if (k.flags & KEYEVENTF_UNICODE) {
      e.vk = VK_PACKET;
      e.scan = k.scan;
    } else if (k.flags & KEYEVENTF_SCANCODE) {
      e.extended = (k.flags & KEYEVENTF_EXTENDEDKEY) || (k.scan & 0xFF00) == 0xE000;
      e.scan = k.scan & 0xFF;
      e.vk = static_cast<std::uint16_t>(
          sim::keyboard_layout().map_virtual_key(e.scan | (e.extended ? 0xE000u : 0u), MAPVK_VSC_TO_VK_EX));
    } else {
      e.vk = k.vk;
      e.scan = k.scan;
      e.extended = (k.flags & KEYEVENTF_EXTENDEDKEY) != 0;
    }
    out.push_back(e);
    return;
  }
  if (r.type != INPUT_MOUSE) return;
  const MouseInput& m = r.mi;
  PipelineEvent base;
  base.is_key = false;
  base.injected = true;
  base.extra_info = m.extra_info;
  base.time = m.time;
  if (m.flags & MOUSEEVENTF_MOVE) {
    PipelineEvent e = base;
    e.message = WM_MOUSEMOVE;
    e.delta = {m.dx, m.dy};
    e.absolute = (m.flags & MOUSEEVENTF_ABSOLUTE) != 0;
    e.virtual_desk = (m.flags & MOUSEEVENTF_VIRTUALDESK) != 0;
    out.push_back(e);
  }
  auto button = [&](std::uint32_t flag, std::uint32_t message) {
    if (!(m.flags & flag)) return;
    PipelineEvent e = base;
    e.message = message;
    out.push_back(e);
  };
  button(MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN);
  button(MOUSEEVENTF_LEFTUP, WM_LBUTTONUP);
  button(MOUSEEVENTF_RIGHTDOWN, WM_RBUTTONDOWN);
  button(MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP);
  button(MOUSEEVENTF_MIDDLEDOWN, WM_MBUTTONDOWN);
  button(MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP);
  const bool wheel = (m.flags & (MOUSEEVENTF_WHEEL | MOUSEEVENTF_HWHEEL)) != 0;
  for (std::uint32_t flag : {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP}) {
    if (!(m.flags & flag) || wheel) continue;
    for (std::uint16_t xb : {XBUTTON1, XBUTTON2}) {
      if (!(m.mouse_data & xb)) continue;
      PipelineEvent e = base;
      e.message = flag == MOUSEEVENTF_XDOWN ? WM_XBUTTONDOWN : WM_XBUTTONUP;
      e.mouse_data = static_cast<std::uint32_t>(xb) << 16;
      out.push_back(e);
    }
  }
  for (auto [flag, message] :
       {std::pair{MOUSEEVENTF_WHEEL, WM_MOUSEWHEEL}, std::pair{MOUSEEVENTF_HWHEEL, WM_MOUSEHWHEEL}}) {
    if (!(m.flags & flag)) continue;
    PipelineEvent e = base;
    e.message = message;
    e.mouse_data = static_cast<std::uint32_t>(static_cast<std::uint16_t>(m.mouse_data)) << 16;
    out.push_back(e);
  }
}

HookHandle install(HookType type, KeyboardHookProc kproc, MouseHookProc mproc) {
  World& w = world();
  Lock lk(w.mu);
  auto me = self_ptr(lk);
  auto fail = w.hook_failures.find(type);
  if (fail != w.hook_failures.end() && fail->second.first != 0) {
    if (fail->second.first > 0) --fail->second.first;
    set_last_error(fail->second.second);
    return 0;
  }
  if ((type == HookType::KeyboardLowLevel && !kproc) || (type == HookType::MouseLowLevel && !mproc)) {
    set_last_error(error_code::kInvalidParameter);
    return 0;
  }
  auto h = std::make_shared<Hook>();
  h->handle = w.next_hook;
  w.next_hook += 4;
  h->type = type;
  h->owner = me;
  h->keyboard = std::move(kproc);
  h->mouse = std::move(mproc);
  auto& chain = type == HookType::KeyboardLowLevel ? w.keyboard_chain : w.mouse_chain;
  auto next = std::make_shared<HookChain>();
  next->reserve(chain->size() + 1);
  next->push_back(h);
  next->insert(next->end(), chain->begin(), chain->end());
  chain = next;
  changed();
  return h->handle;
}

bool idle_for_me(const World& w) {
  return w.queue.empty() && !w.busy && w.pending_win_events == static_cast<std::size_t>(running_win_events);
}

}  // namespace

void enqueue_event(PipelineEvent e, Lock& lk) { enqueue(e, lk); }

bool pipeline_idle() { return idle_for_me(world()); }

bool wait_idle(Lock& lk, std::chrono::milliseconds timeout) {
  World& w = world();
  ThreadState& me = self(lk);
  if (t_hook || me.internal) return idle_for_me(w);  // the pipeline is waiting for this very thread
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!idle_for_me(w)) {
    if (!me.calls.empty() || !me.win_events.empty()) {
      pump(me, lk, true);
      continue;
    }
    if (w.idle_cv.wait_until(lk, deadline) == std::cv_status::timeout) return idle_for_me(w);
  }
  return true;
}

void reset_input_locked(World& w) {
  w.queue.clear();
  for (std::size_t vk = 0; vk < w.key_state.size(); ++vk)
    if (w.key_state[vk].load(std::memory_order_relaxed) & 0x80)
      w.keys_down_at_reset.push_back(static_cast<std::uint16_t>(vk));
  for (auto& k : w.key_state) k.store(0, std::memory_order_relaxed);
  w.cursor = {0, 0};
  w.cursor_pos_fails = false;
  w.screen = {1920, 1080};
  w.tick = 100000;
  w.send_input_limit_calls = 0;
  w.send_input_limit = 0;
  w.keyboard_state_fails = false;
  w.send_input_log.clear();
  w.processed.clear();
  w.received.clear();
  w.key_holds = 0;
  w.holds_asked = 0;
  w.held_keys.clear();
  w.held_press.fill(false);
  w.raw_input_log.clear();
  w.raw_input_sink = nullptr;
  sim::keyboard_layout().reset();
}

}  // namespace detail

using namespace detail;

HookHandle SimInput::set_keyboard_hook(KeyboardHookProc proc) {
  return install(HookType::KeyboardLowLevel, std::move(proc), nullptr);
}

HookHandle SimInput::set_mouse_hook(MouseHookProc proc) {
  return install(HookType::MouseLowLevel, nullptr, std::move(proc));
}

bool SimInput::unhook(HookHandle hook) {
  World& w = world();
  Lock lk(w.mu);
  for (auto* chain : {&w.keyboard_chain, &w.mouse_chain}) {
    auto it = std::find_if((*chain)->begin(), (*chain)->end(), [&](const auto& h) { return h->handle == hook; });
    if (it == (*chain)->end()) continue;
    (*it)->alive = false;
    auto next = std::make_shared<HookChain>();
    for (const auto& h : **chain)
      if (h->handle != hook) next->push_back(h);
    *chain = next;
    changed();
    return true;
  }
  set_last_error(error_code::kInvalidHookHandle);
  return false;
}

LResult SimInput::call_next_hook(HookHandle, int code, WParam message, const KeyboardHookData& data) {
  if (!t_hook || t_hook->type != HookType::KeyboardLowLevel) return 0;
  return invoke_chain(*t_hook->chain, t_hook->index + 1, code, message, data);
}

LResult SimInput::call_next_hook(HookHandle, int code, WParam message, const MouseHookData& data) {
  if (!t_hook || t_hook->type != HookType::MouseLowLevel) return 0;
  return invoke_chain(*t_hook->chain, t_hook->index + 1, code, message, data);
}

std::uint32_t SimInput::send_input(std::span<const InputRecord> inputs) {
  World& w = world();
  std::vector<PipelineEvent> events;
  events.reserve(inputs.size());
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  const auto count = static_cast<std::uint32_t>(inputs.size());
  std::uint32_t inserted = count;
  if (w.send_input_limit_calls != 0) {
    inserted = std::min(count, w.send_input_limit);
    if (w.send_input_limit_calls > 0) --w.send_input_limit_calls;
  }
  if (count == 0)
    set_last_error(error_code::kInvalidParameter);
  else if (inserted == 0)
    set_last_error(error_code::kAccessDenied);
  w.send_input_log.push_back(SendInputBatch{me.id, std::vector<InputRecord>(inputs.begin(), inputs.end()), inserted,
                                            t_hook != nullptr, std::chrono::steady_clock::now()});
  lk.unlock();
  for (std::uint32_t i = 0; i < inserted; ++i) expand(inputs[i], events);
  lk.lock();
  // One batch enters as one uninterrupted run.
  for (const PipelineEvent& e : events) enqueue(e, lk);
  changed();
  return inserted;
}

std::int16_t SimInput::get_async_key_state(int vk) {
  if (vk < 0 || vk > 0xFF) return 0;
  const std::uint8_t v = world().key_state[static_cast<std::size_t>(vk)].load(std::memory_order_relaxed);
  return (v & 0x80) ? static_cast<std::int16_t>(0x8000) : std::int16_t{0};
}

bool SimInput::get_keyboard_state(std::span<std::uint8_t, 256> state) {
  World& w = world();
  {
    Lock lk(w.mu);
    if (w.keyboard_state_fails) {
      set_last_error(error_code::kAccessDenied);
      return false;
    }
  }
  for (std::size_t i = 0; i < 256; ++i) state[i] = w.key_state[i].load(std::memory_order_relaxed);
  return true;
}

bool SimInput::get_cursor_pos(Point& out) {
  Lock lk(world().mu);
  if (world().cursor_pos_fails) {
    set_last_error(error_code::kAccessDenied);
    return false;
  }
  out = world().cursor;
  return true;
}

namespace {
ProcessedEvent inject_and_wait(const PipelineEvent& e) {
  World& w = world();
  Lock lk(w.mu);
  const std::uint64_t seq = enqueue(e, lk);
  if (t_hook) return {};
  if (!wait_idle(lk, kDefaultWait)) return {};
  for (auto it = w.processed.rbegin(); it != w.processed.rend(); ++it)
    if (it->seq == seq) return *it;
  return {};
}
}  // namespace

ProcessedEvent SimInput::inject_key(PhysicalKey key) { return inject_and_wait(key_event(key)); }

void SimInput::tap(std::uint16_t vk) {
  post_key({vk, false});
  inject_key({vk, true});
}

ProcessedEvent SimInput::inject_mouse(PhysicalMouse mouse) { return inject_and_wait(mouse_event(mouse)); }

ProcessedEvent SimInput::mouse_button(std::uint32_t message, std::uint16_t xbutton) {
  PhysicalMouse m;
  m.message = message;
  m.xbutton = xbutton;
  return inject_mouse(m);
}

ProcessedEvent SimInput::wheel(std::int16_t delta, bool horizontal) {
  PhysicalMouse m;
  m.message = horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL;
  m.wheel_delta = delta;
  return inject_mouse(m);
}

void SimInput::post_key(PhysicalKey key) {
  Lock lk(world().mu);
  enqueue(key_event(key), lk);
}

void SimInput::post_mouse(PhysicalMouse mouse) {
  Lock lk(world().mu);
  enqueue(mouse_event(mouse), lk);
}

bool SimInput::wait_idle(std::chrono::milliseconds timeout) {
  Lock lk(world().mu);
  return detail::wait_idle(lk, timeout);
}

std::vector<SendInputBatch> SimInput::send_input_log() {
  Lock lk(world().mu);
  return world().send_input_log;
}

bool SimInput::wait_for_send_input_batches(std::size_t count, std::chrono::milliseconds timeout) {
  World& w = world();
  Lock lk(w.mu);
  return w.changed_cv.wait_for(lk, timeout, [&] { return w.send_input_log.size() >= count; });
}

std::vector<ProcessedEvent> SimInput::processed() {
  Lock lk(world().mu);
  return world().processed;
}

std::vector<ReceivedInput> SimInput::received() {
  Lock lk(world().mu);
  return world().received;
}

std::vector<ReceivedInput> SimInput::received_by(ProcessId process) {
  Lock lk(world().mu);
  std::vector<ReceivedInput> out;
  for (const auto& r : world().received)
    if (r.process == process) out.push_back(r);
  return out;
}

std::vector<RawInputRecord> SimInput::raw_input_log() {
  Lock lk(world().mu);
  return world().raw_input_log;
}

void SimInput::clear_logs() {
  World& w = world();
  Lock lk(w.mu);
  w.send_input_log.clear();
  w.processed.clear();
  w.received.clear();
  w.raw_input_log.clear();
}

void SimInput::set_raw_input_sink(RawInputSink sink) {
  Lock lk(world().mu);
  world().raw_input_sink = sink ? std::make_shared<RawInputSink>(std::move(sink)) : nullptr;
}

std::size_t SimInput::hook_count(HookType type) {
  Lock lk(world().mu);
  return (type == HookType::KeyboardLowLevel ? world().keyboard_chain : world().mouse_chain)->size();
}

std::uint64_t SimInput::hook_timeouts() {
  Lock lk(world().mu);
  return world().hook_timeouts;
}

void SimInput::fail_hook(HookType type, ErrorCode error, int count) {
  Lock lk(world().mu);
  world().hook_failures[type] = {count, error};
}

void SimInput::limit_send_input(std::uint32_t max_inserted, int calls) {
  Lock lk(world().mu);
  world().send_input_limit = max_inserted;
  world().send_input_limit_calls = calls;
}

void SimInput::fail_keyboard_state(bool fail) {
  Lock lk(world().mu);
  world().keyboard_state_fails = fail;
}

void SimInput::set_key_state(std::uint16_t vk, bool down, bool toggled) {
  Lock lk(world().mu);
  World& w = world();
  w.key_state[vk & 0xFF].store(static_cast<std::uint8_t>((down ? 0x80 : 0) | (toggled ? 0x01 : 0)),
                               std::memory_order_relaxed);
  refresh_generic(w);
}

std::vector<std::uint16_t> SimInput::keys_down() {
  Lock lk(world().mu);
  std::vector<std::uint16_t> down;
  for (std::size_t vk = 0; vk < world().key_state.size(); ++vk)
    if (world().key_state[vk].load(std::memory_order_relaxed) & 0x80) down.push_back(static_cast<std::uint16_t>(vk));
  return down;
}

std::vector<std::uint16_t> SimInput::take_keys_down_at_reset() {
  Lock lk(world().mu);
  return std::exchange(world().keys_down_at_reset, {});
}

void SimInput::set_hook_timeout(std::chrono::milliseconds timeout) {
  Lock lk(world().mu);
  world().hook_timeout = timeout;
}

void SimInput::set_tick_count(std::uint32_t ms) {
  Lock lk(world().mu);
  world().tick = ms;
  expire_hold(world());
  changed();
}

void SimInput::hold_user_keys(int holds, std::chrono::milliseconds limit) {
  Lock lk(world().mu);
  World& w = world();
  w.holds_asked += holds;
  w.hold_until = w.tick + static_cast<std::uint32_t>(limit.count());
}

void SimInput::release_user_keys() {
  Lock lk(world().mu);
  PipelineEvent e;
  e.release_hold = true;
  enqueue(e, lk);
}

std::vector<ReceivedInput> SimInput::held_keys() {
  Lock lk(world().mu);
  return world().held_keys;
}

std::uint32_t SimInput::tick_count() {
  Lock lk(world().mu);
  return world().tick;
}

void SimInput::set_cursor_pos(Point pt) {
  Lock lk(world().mu);
  world().cursor = clamp_to_screen(world(), pt);
}

void SimInput::fail_cursor_pos(bool fail) {
  Lock lk(world().mu);
  world().cursor_pos_fails = fail;
}

void SimInput::set_screen_size(Point size) {
  Lock lk(world().mu);
  world().screen = size;
}

SimInput& input() {
  static SimInput* i = new SimInput();
  return *i;
}

}  // namespace vornic::platform::sim
