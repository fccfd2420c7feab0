// The user's credential store: generic credentials named by a target, each holding a blob
// of bytes. The calls follow the wide credential API the core is written against: names
// are UTF-16, every call answers an error number (a failure's number is also left in
// platform::last_error()), and a credential read is handed back owned by the store until
// it is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace vornic::platform {

// Error numbers the store answers.
namespace credential_error {
inline constexpr ErrorCode kSuccess = 0;
inline constexpr ErrorCode kInvalidParameter = 87;  // also a blob over the size limit
inline constexpr ErrorCode kInvalidFlags = 1004;
inline constexpr ErrorCode kNotFound = 1168;  // no credential of that target and type
inline constexpr ErrorCode kNoSuchLogonSession = 1312;
inline constexpr ErrorCode kTimeout = 1460;  // the store did not answer in time
}  // namespace credential_error

enum class CredentialType : std::uint32_t { Generic = 1 };

enum class CredentialPersist : std::uint32_t {
  Session = 1,       // gone at log-off
  LocalMachine = 2,  // kept across logons of this user on this computer
  Enterprise = 3,    // roams with the user
};

// Largest blob the store accepts (5 × 512 bytes).
inline constexpr std::uint32_t kMaxCredentialBlobSize = 2560;

// Credential flags a credential may carry.
inline constexpr std::uint32_t kCredentialFlagPromptNow = 0x2;
inline constexpr std::uint32_t kCredentialFlagUsernameTarget = 0x4;

// What a write stores. The views need to live only for the call.
struct CredentialToWrite {
  CredentialType type = CredentialType::Generic;
  std::u16string_view target_name;
  std::uint32_t flags = 0;
  std::u16string_view comment;
  std::span<const std::uint8_t> blob;
  CredentialPersist persist = CredentialPersist::LocalMachine;
  std::u16string_view target_alias;
  std::u16string_view user_name;
};

// What a read hands back; every member stays valid until the credential is freed.
struct Credential {
  CredentialType type = CredentialType::Generic;
  std::u16string_view target_name;
  std::uint32_t flags = 0;
  std::u16string_view comment;
  std::uint64_t last_written = 0;      // 100 ns ticks since 1601, as the store keeps it
  std::uint32_t blob_size = 0;         // bytes
  const std::uint8_t* blob = nullptr;  // null when the blob is empty
  CredentialPersist persist = CredentialPersist::LocalMachine;
  std::u16string_view target_alias;
  std::u16string_view user_name;
};

class Credentials {
 public:
  virtual ~Credentials() = default;

  // Stores the credential, replacing one of the same target and type. `flags` must be 0.
  // A failed write leaves any earlier credential as it was.
  virtual ErrorCode write_credential(const CredentialToWrite& credential, std::uint32_t flags) = 0;
  // On success `*out` points at a copy owned by the store until free_credential.
  // kNotFound when there is none; `*out` is then null.
  virtual ErrorCode read_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags,
                                    Credential** out) = 0;
  virtual void free_credential(Credential* credential) = 0;
  // kNotFound when there is none.
  virtual ErrorCode delete_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags) = 0;
  // What went wrong in this thread's last failed call, in the store's own words (never
  // secret data); empty when the error number says it all.
  virtual std::string failure_detail() const { return {}; }
  // Where the credential of `target_name` is kept outside the store (a private file while
  // the store is unavailable); empty when it is in the store, or there is none.
  virtual std::string kept_outside(std::u16string_view /*target_name*/) const { return {}; }
  // Why the store was not used, in its own words, while a credential is kept outside it.
  virtual std::string why_kept_outside() const { return {}; }
  // The store's name in the user's words ("the Secret Service"); empty for the system's own
  // credential manager, whose failures are named by its calls (CredReadW...).
  virtual std::string store_name() const { return {}; }
};

// Frees a read credential through the store that made it, for std::unique_ptr.
struct CredentialFree {
  Credentials* store = nullptr;
  void operator()(Credential* credential) const {
    if (credential != nullptr) store->free_credential(credential);
  }
};
using CredentialPtr = std::unique_ptr<Credential, CredentialFree>;

// The store in use: the simulated one unless a real backend was installed.
Credentials& credentials();
// Installs `backend` (kept by the caller, which must outlive its use); null goes back to
// the simulated store. Meant for start-up, before any thread uses the store.
void set_credentials(Credentials* backend);

}  // namespace vornic::platform
