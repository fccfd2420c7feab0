#include "platform/sim/credentials.h"

#include <array>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/error.h"
#include "platform/sim/wide_text.h"

namespace vornic::platform::sim {

namespace {

namespace ce = credential_error;

constexpr std::size_t kMaxTargetLength = 32767;

// Blobs are secrets: wipe them before the memory goes back.
void wipe(std::vector<std::uint8_t>& bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

struct Entry {
  StoredCredential data;
  std::u16string target_alias;
  std::uint64_t last_written = 0;
  ~Entry() { wipe(data.blob); }
  Entry() = default;
  Entry(const Entry&) = default;
  Entry& operator=(const Entry&) = default;
};

// A read handed to the caller: the public view and the storage it points into.
struct ReadCopy {
  Credential view;
  Entry entry;
};

using Key = std::pair<std::uint32_t, std::u16string>;  // type, folded target

// Failures are also left as the thread's last error, where callers written against the
// original API look for them.
ErrorCode answer(ErrorCode e) {
  if (e != ce::kSuccess) set_last_error(e);
  return e;
}

struct CredentialFailureRule {
  CredentialOp op;
  ErrorCode error;
  std::uint32_t remaining;
};

}  // namespace

struct SimCredentials::Impl {
  mutable std::mutex mu;
  std::map<Key, Entry> store;
  std::unordered_map<const Credential*, std::unique_ptr<ReadCopy>> reads;
  std::vector<CredentialFailureRule> failures;
  std::uint32_t max_blob = kMaxCredentialBlobSize;
  std::uint64_t clock = 0;
  std::size_t bad_frees = 0;
  std::array<std::size_t, 3> calls{};

  std::optional<ErrorCode> injected(CredentialOp op) {
    ++calls[static_cast<std::size_t>(op)];
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (it->op != op) continue;
      ErrorCode e = it->error;
      if (it->remaining != kAlways && --it->remaining == 0) failures.erase(it);
      return e;
    }
    return std::nullopt;
  }
};

SimCredentials::SimCredentials() : impl_(std::make_unique<Impl>()) {}
SimCredentials::~SimCredentials() = default;

ErrorCode SimCredentials::write_credential(const CredentialToWrite& c, std::uint32_t flags) {
  std::lock_guard lock(impl_->mu);
  if (auto e = impl_->injected(CredentialOp::Write)) return answer(*e);
  if (flags != 0) return answer(ce::kInvalidFlags);
  if ((c.flags & ~(kCredentialFlagPromptNow | kCredentialFlagUsernameTarget)) != 0) {
    return answer(ce::kInvalidFlags);
  }
  auto target = until_nul(c.target_name);
  if (c.type != CredentialType::Generic || target.empty() || target.size() > kMaxTargetLength) {
    return answer(ce::kInvalidParameter);
  }
  auto persist = static_cast<std::uint32_t>(c.persist);
  if (persist < 1 || persist > 3) return answer(ce::kInvalidParameter);
  if (c.blob.size() > impl_->max_blob) return answer(ce::kInvalidParameter);

  Entry entry;
  entry.data.type = c.type;
  entry.data.target_name = std::u16string(target);
  entry.data.flags = c.flags;
  entry.data.blob.assign(c.blob.begin(), c.blob.end());
  entry.data.persist = c.persist;
  entry.data.user_name = std::u16string(until_nul(c.user_name));
  entry.data.comment = std::u16string(until_nul(c.comment));
  entry.target_alias = std::u16string(until_nul(c.target_alias));
  entry.last_written = ++impl_->clock;
  impl_->store[Key{static_cast<std::uint32_t>(c.type), fold_units(target)}] = std::move(entry);
  return answer(ce::kSuccess);
}

ErrorCode SimCredentials::read_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags,
                                          Credential** out) {
  std::lock_guard lock(impl_->mu);
  if (out == nullptr) return answer(ce::kInvalidParameter);
  *out = nullptr;
  if (auto e = impl_->injected(CredentialOp::Read)) return answer(*e);
  if (flags != 0) return answer(ce::kInvalidFlags);
  auto it = impl_->store.find(Key{static_cast<std::uint32_t>(type), fold_units(until_nul(target_name))});
  if (it == impl_->store.end()) return answer(ce::kNotFound);

  auto copy = std::make_unique<ReadCopy>();
  copy->entry = it->second;
  const Entry& e = copy->entry;
  Credential& v = copy->view;
  v.type = e.data.type;
  v.target_name = e.data.target_name;
  v.flags = e.data.flags;
  v.comment = e.data.comment;
  v.last_written = e.last_written;
  v.blob_size = static_cast<std::uint32_t>(e.data.blob.size());
  v.blob = e.data.blob.empty() ? nullptr : e.data.blob.data();
  v.persist = e.data.persist;
  v.target_alias = e.target_alias;
  v.user_name = e.data.user_name;
  *out = &copy->view;
  impl_->reads.emplace(&copy->view, std::move(copy));
  return answer(ce::kSuccess);
}

void SimCredentials::free_credential(Credential* credential) {
  std::lock_guard lock(impl_->mu);
  if (credential == nullptr) return;
  if (impl_->reads.erase(credential) == 0) ++impl_->bad_frees;
}

ErrorCode SimCredentials::delete_credential(std::u16string_view target_name, CredentialType type, std::uint32_t flags) {
  std::lock_guard lock(impl_->mu);
  if (auto e = impl_->injected(CredentialOp::Delete)) return answer(*e);
  if (flags != 0) return answer(ce::kInvalidFlags);
  auto erased = impl_->store.erase(Key{static_cast<std::uint32_t>(type), fold_units(until_nul(target_name))});
  return answer(erased == 0 ? ce::kNotFound : ce::kSuccess);
}

void SimCredentials::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->store.clear();
  impl_->reads.clear();
  impl_->failures.clear();
  impl_->max_blob = kMaxCredentialBlobSize;
  impl_->clock = 0;
  impl_->bad_frees = 0;
  impl_->calls = {};
}

void SimCredentials::put(std::u16string_view target_name, std::vector<std::uint8_t> blob, CredentialPersist persist) {
  std::lock_guard lock(impl_->mu);
  Entry entry;
  entry.data.target_name = std::u16string(target_name);
  entry.data.blob = std::move(blob);
  entry.data.persist = persist;
  entry.last_written = ++impl_->clock;
  impl_->store[Key{static_cast<std::uint32_t>(CredentialType::Generic), fold_units(target_name)}] = std::move(entry);
}

std::optional<StoredCredential> SimCredentials::stored(std::u16string_view target_name, CredentialType type) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->store.find(Key{static_cast<std::uint32_t>(type), fold_units(target_name)});
  if (it == impl_->store.end()) return std::nullopt;
  return it->second.data;
}

std::optional<std::vector<std::uint8_t>> SimCredentials::blob(std::u16string_view target_name) const {
  auto s = stored(target_name);
  if (!s) return std::nullopt;
  return std::move(s->blob);
}

std::size_t SimCredentials::count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->store.size();
}

void SimCredentials::fail(CredentialOp op, ErrorCode error, std::uint32_t times) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->failures.push_back(CredentialFailureRule{op, error, times});
}

void SimCredentials::clear_failures() {
  std::lock_guard lock(impl_->mu);
  impl_->failures.clear();
}

void SimCredentials::set_max_blob_size(std::uint32_t bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->max_blob = bytes;
}

std::size_t SimCredentials::outstanding_reads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->reads.size();
}

std::size_t SimCredentials::bad_frees() const {
  std::lock_guard lock(impl_->mu);
  return impl_->bad_frees;
}

std::size_t SimCredentials::calls(CredentialOp op) const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls[static_cast<std::size_t>(op)];
}

SimCredentials& credentials() {
  // Never destroyed: a late reader at process exit must not find it gone.
  static SimCredentials* instance = new SimCredentials();
  return *instance;
}

}  // namespace vornic::platform::sim
