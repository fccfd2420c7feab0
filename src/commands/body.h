// What every command body returns: its reply value or an Error. The dispatcher turns the
// value into the reply and the error into the answer the command's row prescribes (an
// AppError, logged with its causes, or the bare message).
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "error.h"

namespace vornic::commands {

template <class T>
using CommandResult = Result<T, Error>;

// A reply written by the core as JSON text, sent exactly as written: members keep the order
// the writer gave them (a parsed JSON value would sort them).
struct JsonText {
  std::string text;
};

// The answer of a command whose body has not been written yet: never a pretend success.
inline Err<Error> not_built(std::string_view command) { return {Error(fmt::format("{} is not built yet", command))}; }

}  // namespace vornic::commands
