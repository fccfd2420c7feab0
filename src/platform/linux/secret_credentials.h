// The credential store of the running application on Linux: the desktop's Secret Service
// (GNOME Keyring, KWallet ...) through libsecret. Each generic credential is one item of a
// schema named after the application, found by its target name; the blob is stored byte
// for byte as the item's secret. Nothing of a blob is ever written to a file or a log here.
//
// Comment, alias and user name are not kept (this system writes none). A call waits for the
// service, which may mean for the user to answer the unlock prompt of a locked keyring, but
// never longer than the time limit: then it fails with kTimeout. Calls are made one at a
// time; callers keep them off the main thread.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/credentials.h"

namespace vornic::platform::linux {

class SecretServiceCredentials final : public Credentials {
 public:
  // `schema_name` names the items of this application ("dev.quorvanel.desktop.Credential").
  explicit SecretServiceCredentials(std::string schema_name,
                                    std::chrono::milliseconds time_limit = std::chrono::seconds(30));
  ~SecretServiceCredentials() override;
  SecretServiceCredentials(const SecretServiceCredentials&) = delete;
  SecretServiceCredentials& operator=(const SecretServiceCredentials&) = delete;

  // Errors: kInvalidFlags for flags other than 0, kInvalidParameter for an empty target, a
  // type other than Generic or a blob over kMaxCredentialBlobSize, kNoSuchLogonSession when
  // the Secret Service cannot be reached or refuses, kTimeout when it did not answer within
  // the time limit. Each also becomes the last error, and failure_detail() says more.
  ErrorCode write_credential(const CredentialToWrite& credential, std::uint32_t flags) override;
  ErrorCode read_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags,
                            Credential** out) override;
  void free_credential(Credential* credential) override;
  ErrorCode delete_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags) override;

  // The service's last refusal in this thread, for diagnostics (never holds secret data).
  std::string last_service_error() const;
  std::string failure_detail() const override { return last_service_error(); }
  std::string store_name() const override { return "the Secret Service"; }

 private:
  std::string schema_name_;
  void* schema_ = nullptr;  // the libsecret schema
  std::chrono::milliseconds time_limit_;
  std::mutex calls_;  // one call at a time
};

}  // namespace vornic::platform::linux
