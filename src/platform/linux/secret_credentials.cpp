#include "platform/linux/secret_credentials.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/utf16.h"

namespace vornic::platform::linux {

namespace ce = credential_error;

namespace {

constexpr const char* kTargetAttribute = "target";
constexpr const char* kContentType = "application/octet-stream";

// A read credential with the storage its views point into.
struct OwnedCredential : Credential {
  std::u16string target;
  std::vector<std::uint8_t> bytes;
};

const SecretSchema* as_schema(void* p) { return static_cast<const SecretSchema*>(p); }

ErrorCode fail(ErrorCode code) {
  set_last_error(code);
  return code;
}

thread_local std::string t_service_error;

// A cancellable that is cancelled once `limit` has passed, unless finish() came first.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, limit, [this] { return finished_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    finish();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // Stops the watchdog; true when the limit had passed (the call was cancelled).
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_cv_.notify_one();
    if (watchdog_.joinable()) watchdog_.join();
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool finished_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

// The failure of a call that set `error`: kTimeout when the deadline cancelled it.
ErrorCode service_failure(GError* error, Deadline& deadline, std::chrono::milliseconds limit) {
  const bool expired = deadline.finish();
  if (expired) {
    t_service_error = fmt::format(
        "the Secret Service did not answer within {:.1f} s (a locked keyring waiting for its unlock prompt?)",
        static_cast<double>(limit.count()) / 1000.0);
  } else {
    t_service_error = error != nullptr ? error->message : "the Secret Service refused the call";
  }
  if (error != nullptr) g_error_free(error);
  return fail(expired ? ce::kTimeout : ce::kNoSuchLogonSession);
}

}  // namespace

SecretServiceCredentials::SecretServiceCredentials(std::string schema_name, std::chrono::milliseconds time_limit)
    : schema_name_(std::move(schema_name)), time_limit_(time_limit) {
  schema_ = secret_schema_new(schema_name_.c_str(), SECRET_SCHEMA_NONE, kTargetAttribute,
                              SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
}

SecretServiceCredentials::~SecretServiceCredentials() {
  if (schema_ != nullptr) secret_schema_unref(static_cast<SecretSchema*>(schema_));
}

std::string SecretServiceCredentials::last_service_error() const { return t_service_error; }

ErrorCode SecretServiceCredentials::write_credential(const CredentialToWrite& credential, std::uint32_t flags) {
  if (flags != 0) return fail(ce::kInvalidFlags);
  if (credential.type != CredentialType::Generic || credential.target_name.empty() ||
      credential.blob.size() > kMaxCredentialBlobSize)
    return fail(ce::kInvalidParameter);
  const std::string target = utf16_to_utf8(credential.target_name);
  const char* collection =
      credential.persist == CredentialPersist::Session ? SECRET_COLLECTION_SESSION : SECRET_COLLECTION_DEFAULT;
  // The secret is copied into libsecret's own (non-pageable where possible) memory.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(credential.blob.data()),
                                        static_cast<gssize>(credential.blob.size()), kContentType);
  GError* error = nullptr;
  std::lock_guard one_at_a_time(calls_);
  Deadline deadline(time_limit_);
  gboolean stored =
      secret_password_store_binary_sync(as_schema(schema_), collection, target.c_str(), value, deadline.cancellable(),
                                        &error, kTargetAttribute, target.c_str(), nullptr);
  secret_value_unref(value);
  if (!stored) return service_failure(error, deadline, time_limit_);
  t_service_error.clear();
  set_last_error(ce::kSuccess);
  return ce::kSuccess;
}

ErrorCode SecretServiceCredentials::read_credential(std::u16string_view target_name, CredentialType type,
                                                    std::uint32_t flags, Credential** out) {
  if (out == nullptr) return fail(ce::kInvalidParameter);
  *out = nullptr;
  if (flags != 0) return fail(ce::kInvalidFlags);
  if (type != CredentialType::Generic || target_name.empty()) return fail(ce::kInvalidParameter);
  const std::string target = utf16_to_utf8(target_name);
  GError* error = nullptr;
  std::unique_lock one_at_a_time(calls_);
  Deadline deadline(time_limit_);
  SecretValue* value = secret_password_lookup_binary_sync(as_schema(schema_), deadline.cancellable(), &error,
                                                          kTargetAttribute, target.c_str(), nullptr);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return service_failure(error, deadline, time_limit_);
  }
  one_at_a_time.unlock();
  t_service_error.clear();
  if (value == nullptr) return fail(ce::kNotFound);

  auto* cred = new OwnedCredential();
  gsize length = 0;
  const gchar* secret = secret_value_get(value, &length);
  cred->bytes.assign(reinterpret_cast<const std::uint8_t*>(secret),
                     reinterpret_cast<const std::uint8_t*>(secret) + length);
  secret_value_unref(value);
  cred->target = std::u16string(target_name);
  cred->type = CredentialType::Generic;
  cred->target_name = cred->target;
  cred->blob_size = static_cast<std::uint32_t>(cred->bytes.size());
  cred->blob = cred->bytes.empty() ? nullptr : cred->bytes.data();
  cred->persist = CredentialPersist::LocalMachine;
  *out = cred;
  set_last_error(ce::kSuccess);
  return ce::kSuccess;
}

void SecretServiceCredentials::free_credential(Credential* credential) {
  if (credential == nullptr) return;
  auto* owned = static_cast<OwnedCredential*>(credential);
  // Wipe the copy of the secret before the memory goes back to the allocator.
  if (!owned->bytes.empty()) {
    volatile std::uint8_t* p = owned->bytes.data();
    for (std::size_t i = 0; i < owned->bytes.size(); ++i) p[i] = 0;
  }
  delete owned;
}

ErrorCode SecretServiceCredentials::delete_credential(std::u16string_view target_name, CredentialType type,
                                                      std::uint32_t flags) {
  if (flags != 0) return fail(ce::kInvalidFlags);
  if (type != CredentialType::Generic || target_name.empty()) return fail(ce::kInvalidParameter);
  const std::string target = utf16_to_utf8(target_name);
  GError* error = nullptr;
  std::lock_guard one_at_a_time(calls_);
  Deadline deadline(time_limit_);
  gboolean removed = secret_password_clear_sync(as_schema(schema_), deadline.cancellable(), &error, kTargetAttribute,
                                                target.c_str(), nullptr);
  if (error != nullptr) return service_failure(error, deadline, time_limit_);
  t_service_error.clear();
  if (!removed) return fail(ce::kNotFound);
  set_last_error(ce::kSuccess);
  return ce::kSuccess;
}

}  // namespace vornic::platform::linux
