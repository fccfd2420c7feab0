// The field readers of the records, for one record reader to call another's (records/*.cpp
// only; other rooms use the Result-returning readers of the public headers).
// They live in vornic::records so that the generic field and list readers find them by
// argument-dependent lookup.
#pragma once

#include <vector>

#include "records/binding.h"
#include "records/input.h"
#include "records/json_read.h"
#include "records/profile.h"

namespace vornic::records {

using json_read::read_value;
using json_read::ReadStatus;

ReadStatus read_value(const nlohmann::json& value, KeyEventData& out);
ReadStatus read_value(const nlohmann::json& value, MouseEventData& out);
ReadStatus read_value(const nlohmann::json& value, InputEvent& out);
ReadStatus read_value(const nlohmann::json& value, HotkeyModifierData& out);
ReadStatus read_value(const nlohmann::json& value, HidTriggerData& out);
ReadStatus read_value(const nlohmann::json& value, HotkeyTrigger& out);
ReadStatus read_value(const nlohmann::json& value, StructuredHotkeyBindingData& out);
ReadStatus read_value(const nlohmann::json& value, Mapping& out);
// read_structured_binding into a record the caller holds.
ReadStatus read_structured_binding_into(const nlohmann::json& value, StructuredHotkeyBindingData& out);
ReadStatus read_value(const nlohmann::json& value, Profile& out);
ReadStatus read_value(const nlohmann::json& value, Macro& out);

// The same readers of the fast parser's values.
using json_read::element;
ReadStatus read_value(const element& value, KeyEventData& out);
ReadStatus read_value(const element& value, MouseEventData& out);
ReadStatus read_value(const element& value, InputEvent& out);
ReadStatus read_value(const element& value, HotkeyModifierData& out);
ReadStatus read_value(const element& value, HidTriggerData& out);
ReadStatus read_value(const element& value, HotkeyTrigger& out);
ReadStatus read_value(const element& value, StructuredHotkeyBindingData& out);
ReadStatus read_value(const element& value, Mapping& out);
ReadStatus read_structured_binding_into(const element& value, StructuredHotkeyBindingData& out);
ReadStatus read_value(const element& value, Profile& out);
ReadStatus read_value(const element& value, Macro& out);

// A whole value read into a fresh T: what the public Result-returning readers return.
template <class T, class V>
Result<T> read_whole(const V& value) {
  T out{};
  ReadStatus status = read_value(value, out);
  if (!status) return err(std::move(status).error());
  return out;
}

}  // namespace vornic::records
