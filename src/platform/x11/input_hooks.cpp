// The hook chains of X11Input: installing and removing hooks, and running a chain with
// each procedure on the thread that installed it, or, for one installed to run where the
// input is read, on the thread running the chain (the capture thread, as a rule): the key
// then waits for no thread to wake and answer.
#include <functional>
#include <type_traits>

#include "platform/error.h"
#include "platform/keys.h"
#include "platform/sim/threads.h"
#include "platform/threads.h"

#include "platform/x11/input_impl.h"

namespace vornic::platform::x11 {

using namespace input_detail;

template <class Data>
LResult X11Input::Impl::run_chain(const std::shared_ptr<const Chain>& chain, std::size_t index, WParam message,
                                  const Data& data) {
  for (std::size_t i = index; i < chain->size(); ++i) {
    const std::shared_ptr<Hook> hook = (*chain)[i];
    LResult result = 0;
    bool ran = false;
    const auto body = [&] {
      t_chain = &chain;
      t_index = i;
      if constexpr (std::is_same_v<Data, KeyboardHookData>)
        result = hook->key_proc(HC_ACTION, message, data);
      else
        result = hook->mouse_proc(HC_ACTION, message, data);
      t_chain = nullptr;
      ran = true;
    };
    if (hook->where_read) {
      body();
    } else if (!sim::threads().run_on_thread(hook->owner, std::function<void()>(std::ref(body)), kHookTimeout) ||
               !ran) {
      drop_if_ended(hook);
      continue;  // passed over, as the platform does with hooks that do not answer
    }
    return result;  // the procedure called the rest of the chain itself, or swallowed
  }
  return 0;
}

template LResult X11Input::Impl::run_chain(const std::shared_ptr<const Chain>&, std::size_t, WParam,
                                           const KeyboardHookData&);
template LResult X11Input::Impl::run_chain(const std::shared_ptr<const Chain>&, std::size_t, WParam,
                                           const MouseHookData&);

void X11Input::Impl::drop_if_ended(const std::shared_ptr<Hook>& hook) {
  if (sim::threads().is_alive(hook->owner)) return;
  std::lock_guard lk(mu);
  auto drop = [&](std::shared_ptr<const Chain>& c) {
    auto next = std::make_shared<Chain>(*c);
    std::erase(*next, hook);
    c = std::move(next);
  };
  drop(hook->keyboard ? keyboard_chain : mouse_chain);
}

thread_local const std::shared_ptr<const Chain>* X11Input::Impl::t_chain = nullptr;
thread_local std::size_t X11Input::Impl::t_index = 0;

namespace {

// Puts `hook` first in its chain, with the next handle.
HookHandle install_hook(X11Input::Impl& d, std::shared_ptr<Hook> hook) {
  hook->owner = threads().current_thread_id();
  std::shared_ptr<const Chain>& chain = hook->keyboard ? d.keyboard_chain : d.mouse_chain;
  std::lock_guard lk(d.mu);
  hook->handle = d.next_hook++;
  auto next = std::make_shared<Chain>();
  next->push_back(hook);
  next->insert(next->end(), chain->begin(), chain->end());
  chain = std::move(next);
  return hook->handle;
}

// The rest of the chain after the procedure that calls, on the thread running that chain.
template <class Data>
LResult next_in_chain(X11Input::Impl& d, int code, WParam message, const Data& data) {
  if (code < 0 || X11Input::Impl::t_chain == nullptr) return 0;
  const auto* chain = X11Input::Impl::t_chain;
  const std::size_t index = X11Input::Impl::t_index;
  const LResult r = d.run_chain(*chain, index + 1, message, data);
  X11Input::Impl::t_chain = chain;
  X11Input::Impl::t_index = index;
  return r;
}

}  // namespace

HookHandle X11Input::set_keyboard_hook(KeyboardHookProc proc) {
  return set_keyboard_hook(std::move(proc), HookRuns::kOnOwner);
}

HookHandle X11Input::set_mouse_hook(MouseHookProc proc) { return set_mouse_hook(std::move(proc), HookRuns::kOnOwner); }

HookHandle X11Input::set_keyboard_hook(KeyboardHookProc proc, HookRuns runs) {
  auto hook = std::make_shared<Hook>();
  hook->keyboard = true;
  hook->where_read = runs == HookRuns::kWhereInputIsRead;
  hook->key_proc = std::move(proc);
  return install_hook(*impl_, std::move(hook));
}

HookHandle X11Input::set_mouse_hook(MouseHookProc proc, HookRuns runs) {
  auto hook = std::make_shared<Hook>();
  hook->keyboard = false;
  hook->where_read = runs == HookRuns::kWhereInputIsRead;
  hook->mouse_proc = std::move(proc);
  return install_hook(*impl_, std::move(hook));
}

bool X11Input::unhook(HookHandle handle) {
  Impl& d = *impl_;
  std::lock_guard lk(d.mu);
  for (auto* chain : {&d.keyboard_chain, &d.mouse_chain}) {
    auto next = std::make_shared<Chain>(**chain);
    const auto before = next->size();
    std::erase_if(*next, [&](const auto& h) { return h->handle == handle; });
    if (next->size() != before) {
      *chain = std::move(next);
      return true;
    }
  }
  set_last_error(error_code::kInvalidHookHandle);
  return false;
}

LResult X11Input::call_next_hook(HookHandle, int code, WParam message, const KeyboardHookData& data) {
  return next_in_chain(*impl_, code, message, data);
}

LResult X11Input::call_next_hook(HookHandle, int code, WParam message, const MouseHookData& data) {
  return next_in_chain(*impl_, code, message, data);
}

}  // namespace vornic::platform::x11
