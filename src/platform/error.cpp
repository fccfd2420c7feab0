#include "platform/error.h"

#include <fmt/format.h>

namespace vornic::platform {

namespace {
thread_local ErrorCode t_last_error = error_code::kSuccess;

const char* message_of(ErrorCode code) {
  switch (code) {
    case error_code::kSuccess: return "The operation completed successfully.";
    case error_code::kAccessDenied: return "Access is denied.";
    case error_code::kInvalidHandle: return "The handle is invalid.";
    case error_code::kNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case error_code::kInvalidParameter: return "The parameter is incorrect.";
    case error_code::kInsufficientBuffer: return "The data area passed to a system call is too small.";
    case error_code::kNoMoreItems: return "No more data is available.";
    case error_code::kNotFound: return "Element not found.";
    case error_code::kInvalidWindowHandle: return "Invalid window handle.";
    case error_code::kInvalidHookHandle: return "Invalid hook handle.";
    case error_code::kHookNeedsHmod: return "Cannot set nonlocal hook without a module handle.";
    case error_code::kInvalidThreadId: return "Invalid thread identifier.";
    case 1312: return "A specified logon session does not exist. It may already have been terminated.";
    case 1460: return "This operation returned because the timeout period expired.";
    default: return nullptr;
  }
}
}  // namespace

ErrorCode last_error() { return t_last_error; }
void set_last_error(ErrorCode code) { t_last_error = code; }

std::string error_text(ErrorCode code) {
  if (const char* m = message_of(code)) return fmt::format("{} (os error {})", m, code);
  return fmt::format("Unknown error (os error {})", code);
}

}  // namespace vornic::platform
