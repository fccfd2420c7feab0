// The calling thread's last platform error, set by every platform call that fails, and
// the text the system gives for an error number.
#pragma once

#include <string>

#include "platform/types.h"

namespace vornic::platform {

ErrorCode last_error();
void set_last_error(ErrorCode code);

// "Access is denied. (os error 5)" style text, for log lines and error results.
std::string error_text(ErrorCode code);

}  // namespace vornic::platform
