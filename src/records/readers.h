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

Status read_value(const nlohmann::json& value, KeyEventData& out);
Status read_value(const nlohmann::json& value, MouseEventData& out);
Status read_value(const nlohmann::json& value, InputEvent& out);
Status read_value(const nlohmann::json& value, HotkeyModifierData& out);
Status read_value(const nlohmann::json& value, HidTriggerData& out);
Status read_value(const nlohmann::json& value, HotkeyTrigger& out);
Status read_value(const nlohmann::json& value, StructuredHotkeyBindingData& out);
Status read_value(const nlohmann::json& value, Mapping& out);
Status read_value(const nlohmann::json& value, Profile& out);
Status read_value(const nlohmann::json& value, Macro& out);

}  // namespace vornic::records
