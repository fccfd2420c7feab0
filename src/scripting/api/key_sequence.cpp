#include "scripting/api/key_sequence.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "hooks/key_layout.h"
#include "runtime/sleep.h"
#include "scripting/api/type_text.h"
#include "scripting/js/context.h"
#include "scripting/js/function.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

constexpr std::uint64_t kPressSettleMs = 5;

using Queue = std::shared_ptr<std::vector<KeySequenceStep>>;
using StepMaker = KeySequenceStep (*)(const records::KeyCombo&);

// Every method returns the sequence it belongs to, also when called detached from it.
// Binding it as the method's `this` lets the collector see that reference (a captured,
// protected handle would keep the sequence and its methods alive for the whole run); the
// bound function's "bound " name is put back to the "" of every native method.
void attach(JSContextRef ctx, JSObjectRef sequence, const char* name, js::NativeFn fn) {
  JSObjectRef native = js::make_native_function(ctx, std::move(fn));
  JSValueRef exception = nullptr;
  JSValueRef this_arg = sequence;
  JSValueRef bound =
      JSObjectCallAsFunction(ctx, js::Context::of(ctx).intrinsics().function_bind, native, 1, &this_arg, &exception);
  JSObjectRef method = native;
  if (exception == nullptr && bound != nullptr && JSValueIsObject(ctx, bound)) {
    method = JSValueToObject(ctx, bound, nullptr);
    js::String name_key("name");
    JSObjectDeleteProperty(ctx, method, name_key.get(), nullptr);
    JSObjectSetProperty(ctx, method, name_key.get(), js::make_string(ctx, ""),
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
  }
  js::String key(name);
  JSObjectSetProperty(ctx, sequence, key.get(), method, kJSPropertyAttributeNone, nullptr);
}

// Hold, Release or Press: the text is parsed when queued, so Send never meets a bad one.
void key_sequence_combo_method(JSContextRef ctx, JSObjectRef sequence, const char* name, StepMaker make,
                               const Queue& queue) {
  attach(ctx, sequence, name, [queue, make](const js::Call& call) -> JSValueRef {
    auto text = call.arg_text(0);
    if (!text) return nullptr;
    auto combo = hooks::parse_key_combo(*text);
    if (!combo.ok()) return call.throw_error(combo.error());
    queue->push_back(make(*combo));
    return call.self;
  });
}

}  // namespace

bool run_key_actions(std::span<const KeySequenceStep> steps, const runtime::CancellationToken& stop) {
  bool whole = true;
  for (const KeySequenceStep& s : steps) {
    if (const auto* release = std::get_if<step::Release>(&s)) {
      release->combo.release();
      continue;
    }
    if (!whole || stop.is_cancelled()) {
      whole = false;
      continue;
    }
    if (const auto* hold = std::get_if<step::Hold>(&s)) {
      hold->combo.hold();
    } else if (const auto* press = std::get_if<step::Press>(&s)) {
      whole = press->combo.press(kPressSettleMs, stop);
    } else if (const auto* sleep = std::get_if<step::Sleep>(&s)) {
      whole = runtime::sleep_for(std::chrono::duration<std::uint64_t, std::milli>(sleep->ms), stop);
    } else if (const auto* type = std::get_if<step::Type>(&s)) {
      whole = type_text(type->text, std::chrono::nanoseconds::zero(), stop);
    }
  }
  return whole;
}

JSObjectRef key_sequence_object(JSContextRef ctx, const runtime::CancellationToken& stop) {
  JSObjectRef sequence = JSObjectMake(ctx, nullptr, nullptr);
  auto queue = std::make_shared<std::vector<KeySequenceStep>>();

  key_sequence_combo_method(
      ctx, sequence, "Hold", [](const records::KeyCombo& c) -> KeySequenceStep { return step::Hold{c}; }, queue);
  key_sequence_combo_method(
      ctx, sequence, "Release", [](const records::KeyCombo& c) -> KeySequenceStep { return step::Release{c}; }, queue);
  key_sequence_combo_method(
      ctx, sequence, "Press", [](const records::KeyCombo& c) -> KeySequenceStep { return step::Press{c}; }, queue);

  attach(ctx, sequence, "Sleep", [queue](const js::Call& call) -> JSValueRef {
    JSValueRef thrown = nullptr;
    // A conversion that throws queues no wait instead of failing the chain.
    const std::uint32_t ms = js::to_uint32(call.ctx, call.arg(0), &thrown).value_or(0);
    queue->emplace_back(std::in_place_type<step::Sleep>, ms);
    return call.self;
  });
  attach(ctx, sequence, "Type", [queue](const js::Call& call) -> JSValueRef {
    auto text = call.arg_text(0);
    if (!text) return nullptr;
    queue->push_back(step::Type{std::move(*text)});
    return call.self;
  });
  attach(ctx, sequence, "Send", [queue, stop](const js::Call& call) -> JSValueRef {
    // Taken out first: the queue is empty (and can be filled again) while the steps run.
    std::vector<KeySequenceStep> steps = std::move(*queue);
    queue->clear();
    (void)run_key_actions(steps, stop);
    return call.undefined();
  });
  return sequence;
}

}  // namespace vornic::scripting::api
