// The credential store of the running application on Linux: the desktop's Secret Service
// (GNOME Keyring, KWallet ...) through libsecret. Each generic credential is one item of a
// schema named after the application, found by its target name; the blob is stored byte
// for byte as the item's secret. Nothing of a blob is ever written to a file or a log here.
//
// Comment, alias and user name are not kept (this system writes none). The calls block
// until the service answers, which may include the user unlocking a locked keyring.
#pragma once

#include <string>
#include <string_view>

#include "platform/credentials.h"

namespace vornic::platform::linux {

class SecretServiceCredentials final : public Credentials {
 public:
  // `schema_name` names the items of this application ("dev.quorvanel.desktop.Credential").
  explicit SecretServiceCredentials(std::string schema_name);
  ~SecretServiceCredentials() override;
  SecretServiceCredentials(const SecretServiceCredentials&) = delete;
  SecretServiceCredentials& operator=(const SecretServiceCredentials&) = delete;

  // Errors: kInvalidFlags for flags other than 0, kInvalidParameter for an empty target, a
  // type other than Generic or a blob over kMaxCredentialBlobSize, kNoSuchLogonSession when
  // the Secret Service cannot be reached or refuses. Each also becomes the last error.
  ErrorCode write_credential(const CredentialToWrite& credential, std::uint32_t flags) override;
  ErrorCode read_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags,
                            Credential** out) override;
  void free_credential(Credential* credential) override;
  ErrorCode delete_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags) override;

  // The service's last refusal, for diagnostics (never holds secret data).
  std::string last_service_error() const;

 private:
  std::string schema_name_;
  void* schema_ = nullptr;  // the libsecret schema
  std::string last_service_error_;
};

}  // namespace vornic::platform::linux
