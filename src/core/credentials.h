// The sign-in token in the user's credential store: one generic credential whose blob is
// the token as UTF-16LE code units (no terminator). The token is the user's secret: it is
// never logged and never part of an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "error.h"

namespace vornic::core {

inline constexpr std::string_view kCredentialTarget = "Quorvanel";

// The stored token; none when there is none or its blob is empty. Fails with
// "CredReadW failed" (the store's error as the cause) for any other failure; a store of the
// desktop's own names itself instead ("Reading the sign-in token from the Secret Service
// failed", its own words as the cause).
Result<std::optional<std::string>, Error> read_auth_token(std::string_view target);
// Stores (replaces) the token. Fails with "CredWriteW failed"; an earlier token then stays.
Result<void, Error> write_auth_token(std::string_view target, std::string_view token);
// Deleting a missing credential succeeds. Fails with "CredDeleteW failed".
Result<void, Error> delete_auth_token(std::string_view target);

// Where the token is while the credential store is unavailable (a private file), and why;
// an empty file when it is in the store or there is none.
struct TokenPlace {
  std::string file;
  std::string reason;
};
TokenPlace auth_token_place(std::string_view target);

// The store's error as a cause: the system's description and the code in HRESULT form,
// e.g. "Access is denied. (0x80070005)".
Error windows_error(std::uint32_t code);

}  // namespace vornic::core
