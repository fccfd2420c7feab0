// The credential store with a way out: every call goes to the desktop's store (the Secret
// Service) first; when that is unavailable or does not answer in time, a credential is kept
// in a private file instead (one per target, mode 0600 in a 0700 folder of the user's
// configuration home), so a sign-in is never lost to a missing or locked keyring. When the
// store answers again, the next call moves what the files hold into it and removes them.
//
// A file holds the blob byte for byte; an empty file records a delete made while the store
// was away, so a credential it still holds does not come back. Nothing of a blob is logged.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/credentials.h"

namespace vornic::platform::linux {

class FallbackCredentials final : public Credentials {
 public:
  // `primary` outlives this store; `folder` is where the files go (made when first needed).
  FallbackCredentials(Credentials& primary, std::filesystem::path folder);

  ErrorCode write_credential(const CredentialToWrite& credential, std::uint32_t flags) override;
  ErrorCode read_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags,
                            Credential** out) override;
  void free_credential(Credential* credential) override;
  ErrorCode delete_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags) override;
  std::string failure_detail() const override;
  std::string kept_outside(std::u16string_view target_name) const override {
    return kept_in_file(target_name) ? file_of(target_name).string() : std::string();
  }
  std::string why_kept_outside() const override { return fallback_reason(); }
  std::string store_name() const override { return primary_.store_name(); }

  // The file a credential of `target_name` is kept in when the store is away.
  std::filesystem::path file_of(std::u16string_view target_name) const;
  // Whether the last call for `target_name` left its credential in the file.
  bool kept_in_file(std::u16string_view target_name) const;
  // Why the last call fell back to the file (the store's own words), empty when it did not.
  std::string fallback_reason() const;

 private:
  // The store's error numbers that mean "not there now", as opposed to a refusal.
  static bool store_away(ErrorCode code);
  // Hands a file's content to the store, or applies a recorded delete; removes the file when
  // done. False when the store is away again.
  bool move_into_store(std::u16string_view target_name, const std::string& content);

  Credentials& primary_;
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::string reason_;
  std::string detail_;
};

}  // namespace vornic::platform::linux
