#include "core/credentials.h"

#include <fmt/format.h>

#include <vector>

#include "platform/credentials.h"
#include "platform/error.h"
#include "platform/utf16.h"

namespace vornic::core {

namespace {

using platform::CredentialType;
namespace credential_error = platform::credential_error;

// HRESULT_FROM_WIN32.
std::uint32_t hresult_from_win32(std::uint32_t code) {
  if (static_cast<std::int32_t>(code) <= 0) return code;
  return (code & 0xFFFF) | (7u << 16) | 0x80000000u;
}

// The system's description without the "(os error n)" that error_text appends.
std::string description(std::uint32_t code) {
  std::string text = platform::error_text(code);
  const std::string suffix = fmt::format(" (os error {})", code);
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
    text.resize(text.size() - suffix.size());
  return text;
}

// The error number of a failed call: the answer, or the thread's last error when the store
// answered none.
std::uint32_t failure_code(platform::ErrorCode answered) {
  return answered != credential_error::kSuccess ? answered : platform::last_error();
}

// The error number as the cause, and under it what the store said happened, when it did.
// A store of the desktop's own (the Secret Service) says it in its words, without a number.
Error store_error(const platform::Credentials& store, std::uint32_t code) {
  if (!store.store_name().empty()) {
    const std::string detail = store.failure_detail();
    return Error(detail.empty() ? description(code) : detail);
  }
  Error cause = windows_error(code);
  const std::string detail = store.failure_detail();
  if (detail.empty()) return cause;
  return Error(cause.message(), Error(detail));
}

// "CredReadW failed" where the system's credential manager runs; "Reading the sign-in token
// from the Secret Service failed" where the desktop's store does.
std::string failed_call(const platform::Credentials& store, std::string_view call, std::string_view doing) {
  const std::string name = store.store_name();
  if (name.empty()) return fmt::format("{} failed", call);
  return fmt::format("{} {} failed", doing, name);
}

}  // namespace

Error windows_error(std::uint32_t code) {
  return Error(fmt::format("{} (0x{:08X})", description(code), hresult_from_win32(code)));
}

Result<std::optional<std::string>, Error> read_auth_token(std::string_view target) {
  auto& store = platform::credentials();
  const std::u16string name = platform::utf8_to_utf16(target);
  platform::Credential* raw = nullptr;
  const platform::ErrorCode read = store.read_credential(name, CredentialType::Generic, 0, &raw);
  platform::CredentialPtr credential(raw, platform::CredentialFree{&store});
  if (read != credential_error::kSuccess || !credential) {
    const std::uint32_t code = failure_code(read);
    if (code == credential_error::kNotFound) return std::optional<std::string>();
    return Err{Error(failed_call(store, "CredReadW", "Reading the sign-in token from"), store_error(store, code))};
  }
  if (credential->blob_size == 0 || credential->blob == nullptr) return std::optional<std::string>();
  // Two bytes per unit, little-endian; a final odd byte is not part of any unit.
  std::u16string units;
  units.reserve(credential->blob_size / 2);
  for (std::uint32_t i = 0; i + 1 < credential->blob_size; i += 2)
    units.push_back(static_cast<char16_t>(credential->blob[i] | (credential->blob[i + 1] << 8)));
  return std::optional<std::string>(platform::utf16_to_utf8(units));
}

Result<void, Error> write_auth_token(std::string_view target, std::string_view token) {
  const std::u16string name = platform::utf8_to_utf16(target);
  const std::u16string units = platform::utf8_to_utf16(token);
  std::vector<std::uint8_t> blob;
  blob.reserve(units.size() * 2);
  for (char16_t u : units) {
    blob.push_back(static_cast<std::uint8_t>(u & 0xFF));
    blob.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  platform::CredentialToWrite credential;
  credential.type = CredentialType::Generic;
  credential.target_name = name;
  credential.flags = 0;
  credential.blob = blob;
  credential.persist = platform::CredentialPersist::LocalMachine;
  auto& store = platform::credentials();
  const platform::ErrorCode written = store.write_credential(credential, 0);
  if (written != credential_error::kSuccess)
    return Err{Error(failed_call(store, "CredWriteW", "Saving the sign-in token in"),
                     store_error(store, failure_code(written)))};
  return {};
}

Result<void, Error> delete_auth_token(std::string_view target) {
  const std::u16string name = platform::utf8_to_utf16(target);
  auto& store = platform::credentials();
  const platform::ErrorCode deleted = store.delete_credential(name, CredentialType::Generic, 0);
  if (deleted == credential_error::kSuccess || deleted == credential_error::kNotFound) return {};
  return Err{Error(failed_call(store, "CredDeleteW", "Removing the sign-in token from"),
                   store_error(store, failure_code(deleted)))};
}

TokenPlace auth_token_place(std::string_view target) {
  auto& store = platform::credentials();
  TokenPlace place;
  place.file = store.kept_outside(platform::utf8_to_utf16(target));
  if (!place.file.empty()) place.reason = store.why_kept_outside();
  return place;
}

}  // namespace vornic::core
