// The simulated credential store: blobs kept byte for byte in memory, with a control API
// for tests (store raw blobs, read them back, inject failures, count unfreed reads).
// Target names compare case-insensitively, as in the original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"

namespace vornic::platform::sim {

// One stored credential as the tests see it.
struct StoredCredential {
  CredentialType type = CredentialType::Generic;
  std::u16string target_name;  // as last written
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> blob;
  CredentialPersist persist = CredentialPersist::LocalMachine;
  std::u16string user_name;
  std::u16string comment;
};

enum class CredentialOp : std::uint8_t { Write, Read, Delete };

class SimCredentials final : public Credentials {
 public:
  static constexpr std::uint32_t kAlways = std::numeric_limits<std::uint32_t>::max();

  SimCredentials();
  ~SimCredentials() override;

  ErrorCode write_credential(const CredentialToWrite& credential, std::uint32_t flags) override;
  ErrorCode read_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags,
                            Credential** out) override;
  void free_credential(Credential* credential) override;
  ErrorCode delete_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags) override;

  // --- control API -------------------------------------------------------------------

  // Forgets every credential, every injected failure and the counters; restores the
  // blob size limit. Reads not yet freed are released (their pointers become invalid).
  void reset();

  // Stores a generic credential with exactly these blob bytes (another program's write:
  // odd sizes and unpaired surrogates included).
  void put(std::u16string_view target_name, std::vector<std::uint8_t> blob,
           CredentialPersist persist = CredentialPersist::LocalMachine);
  std::optional<StoredCredential> stored(std::u16string_view target_name,
                                         CredentialType type = CredentialType::Generic) const;
  // The blob bytes of a generic credential, none when there is no credential.
  std::optional<std::vector<std::uint8_t>> blob(std::u16string_view target_name) const;
  std::size_t count() const;

  // Makes `op` answer `error` (nothing changes), `times` times or for good.
  void fail(CredentialOp op, ErrorCode error, std::uint32_t times = kAlways);
  void clear_failures();
  // Blobs larger than this are refused with kInvalidParameter (default kMaxCredentialBlobSize).
  void set_max_blob_size(std::uint32_t bytes);

  // Reads handed out and not yet freed.
  std::size_t outstanding_reads() const;
  // Frees of a pointer the store never handed out, or handed out and already freed.
  std::size_t bad_frees() const;
  std::size_t calls(CredentialOp op) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide simulated store (also the default backend of platform::credentials()).
SimCredentials& credentials();

}  // namespace vornic::platform::sim
