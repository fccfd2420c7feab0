#include "error.h"

#include "shell/log.h"

namespace vornic {

std::string describe_exception(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

namespace {
constexpr std::string_view kErrorTarget = "vornic::error";
}

std::string Error::chain() const {
  std::string text = message_;
  for (const Error* cause = cause_.get(); cause != nullptr; cause = cause->cause()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

AppError AppError::from(Error error) {
  if (log::enabled()) log::error(kErrorTarget, "{}", error.chain());
  std::string message = error.message();
  return AppError(std::move(message), std::move(error));
}

nlohmann::json AppError::serialize() && {
  nlohmann::json value = std::move(message_);
  source_.reset();
  return value;
}

namespace detail {

void warn_poisoned_mutex(std::string_view name) {
  log::warn(kErrorTarget, "Mutex '{}' was poisoned by a prior panic, recovering inner data", name);
}

void warn_poisoned_rwlock(std::string_view name) {
  log::warn(kErrorTarget, "RwLock '{}' was poisoned by a prior panic, recovering inner data", name);
}

}  // namespace detail

}  // namespace vornic
