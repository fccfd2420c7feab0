#include "platform/sim/registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/sim/wide_text.h"

namespace vornic::platform::sim {

namespace {

namespace re = registry_error;

// Names are NUL-terminated on the original API: anything after an embedded NUL is unseen.
// The registry compares names up to their NUL, case-insensitively.
std::u16string fold_name(std::u16string_view s) { return fold_units(until_nul(s)); }

// Splits a backslash-separated path into folded components; empty components are skipped.
std::vector<std::u16string> split_path(std::u16string_view path) {
  path = until_nul(path);
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.push_back(fold_name(path.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

bool has_prefix(const std::vector<std::u16string>& path, const std::vector<std::u16string>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

struct StoredValue {
  ValueType type = ValueType::None;
  std::vector<std::uint8_t> data;
};

struct Node {
  std::map<std::u16string, std::shared_ptr<Node>> children;  // by folded name
  std::map<std::u16string, StoredValue> values;              // by folded name
};

struct Handle {
  Hive hive;
  std::vector<std::u16string> path;
  KeyAccess access;
  std::weak_ptr<Node> node;  // expires when the key is removed
};

struct RegistryFailureRule {
  RegistryOp op;
  Hive hive;
  std::vector<std::u16string> path;
  ErrorCode error;
  std::uint32_t remaining;
  std::optional<std::u16string> value;  // folded
};

struct DenyRule {
  Hive hive;
  std::vector<std::u16string> path;
};

constexpr std::size_t kOps = 5;

}  // namespace

struct SimRegistry::Impl {
  mutable std::mutex mu;
  std::array<std::shared_ptr<Node>, 2> hives{std::make_shared<Node>(), std::make_shared<Node>()};
  std::unordered_map<RegKey, Handle> handles;
  RegKey next_handle = 0x1000;
  std::vector<RegistryFailureRule> failures;
  std::vector<DenyRule> denials;
  std::array<std::size_t, kOps> calls{};

  std::shared_ptr<Node>& root(Hive h) { return hives[static_cast<std::size_t>(h)]; }
  const std::shared_ptr<Node>& root(Hive h) const { return hives[static_cast<std::size_t>(h)]; }

  std::shared_ptr<Node> find(Hive h, const std::vector<std::u16string>& path) const {
    std::shared_ptr<Node> n = root(h);
    for (const auto& part : path) {
      auto it = n->children.find(part);
      if (it == n->children.end()) return nullptr;
      n = it->second;
    }
    return n;
  }

  std::shared_ptr<Node> make(Hive h, const std::vector<std::u16string>& path) {
    std::shared_ptr<Node> n = root(h);
    for (const auto& part : path) {
      auto& child = n->children[part];
      if (!child) child = std::make_shared<Node>();
      n = child;
    }
    return n;
  }

  // The error an injected failure gives this call, consuming one use of the rule.
  std::optional<ErrorCode> injected(RegistryOp op, Hive h, const std::vector<std::u16string>& path,
                                    const std::u16string* value = nullptr) {
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (it->op != op || it->hive != h || !has_prefix(path, it->path)) continue;
      if (it->value && (value == nullptr || *it->value != *value)) continue;
      ErrorCode e = it->error;
      if (it->remaining != kAlways && --it->remaining == 0) failures.erase(it);
      return e;
    }
    return std::nullopt;
  }

  bool denied(Hive h, const std::vector<std::u16string>& path) const {
    return std::any_of(denials.begin(), denials.end(),
                       [&](const DenyRule& d) { return d.hive == h && has_prefix(path, d.path); });
  }

  void count(RegistryOp op) { ++calls[static_cast<std::size_t>(op)]; }

  RegKey hand_out(Hive h, std::vector<std::u16string> path, KeyAccess access, const std::shared_ptr<Node>& node) {
    RegKey key = next_handle;
    next_handle += 4;
    handles.emplace(key, Handle{h, std::move(path), access, node});
    return key;
  }
};

SimRegistry::SimRegistry() : impl_(std::make_unique<Impl>()) {}
SimRegistry::~SimRegistry() = default;

ErrorCode SimRegistry::open_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) {
  std::lock_guard lock(impl_->mu);
  impl_->count(RegistryOp::Open);
  if (out == nullptr) return re::kInvalidParameter;
  *out = 0;
  auto path = split_path(sub_key);
  if (auto e = impl_->injected(RegistryOp::Open, hive, path)) return *e;
  auto node = impl_->find(hive, path);
  if (!node) return re::kFileNotFound;
  if (key_access::wants_write(access) && impl_->denied(hive, path)) return re::kAccessDenied;
  *out = impl_->hand_out(hive, std::move(path), access, node);
  return re::kSuccess;
}

ErrorCode SimRegistry::create_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) {
  std::lock_guard lock(impl_->mu);
  impl_->count(RegistryOp::Create);
  if (out == nullptr) return re::kInvalidParameter;
  *out = 0;
  auto path = split_path(sub_key);
  if (auto e = impl_->injected(RegistryOp::Create, hive, path)) return *e;
  auto existing = impl_->find(hive, path);
  // Creating a missing key is itself a write to its parent, whatever access is asked for.
  if ((key_access::wants_write(access) || !existing) && impl_->denied(hive, path)) {
    return re::kAccessDenied;
  }
  auto node = existing ? existing : impl_->make(hive, path);
  *out = impl_->hand_out(hive, std::move(path), access, node);
  return re::kSuccess;
}

ErrorCode SimRegistry::query_value(RegKey key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                                   std::uint32_t* size) {
  std::lock_guard lock(impl_->mu);
  impl_->count(RegistryOp::Query);
  auto h = impl_->handles.find(key);
  if (h == impl_->handles.end()) return re::kInvalidHandle;
  if (data != nullptr && size == nullptr) return re::kInvalidParameter;
  auto node = h->second.node.lock();
  if (!node) return re::kKeyDeleted;
  auto folded = fold_name(name);
  if (auto e = impl_->injected(RegistryOp::Query, h->second.hive, h->second.path, &folded)) {
    return *e;
  }
  if ((h->second.access & key_access::kQueryValue) == 0) return re::kAccessDenied;
  auto v = node->values.find(folded);
  if (v == node->values.end()) return re::kFileNotFound;
  const auto& stored = v->second;
  auto need = static_cast<std::uint32_t>(stored.data.size());
  if (type != nullptr) *type = stored.type;
  if (size == nullptr) return re::kSuccess;
  if (data == nullptr) {
    *size = need;
    return re::kSuccess;
  }
  if (*size < need) {
    *size = need;
    return re::kMoreData;
  }
  if (need > 0) std::memcpy(data, stored.data.data(), need);
  *size = need;
  return re::kSuccess;
}

ErrorCode SimRegistry::set_value(RegKey key, std::u16string_view name, ValueType type, const std::uint8_t* data,
                                 std::uint32_t size) {
  std::lock_guard lock(impl_->mu);
  impl_->count(RegistryOp::Set);
  auto h = impl_->handles.find(key);
  if (h == impl_->handles.end()) return re::kInvalidHandle;
  if (data == nullptr && size != 0) return re::kInvalidParameter;
  auto node = h->second.node.lock();
  if (!node) return re::kKeyDeleted;
  auto folded = fold_name(name);
  if (auto e = impl_->injected(RegistryOp::Set, h->second.hive, h->second.path, &folded)) {
    return *e;
  }
  if ((h->second.access & key_access::kSetValue) == 0 || impl_->denied(h->second.hive, h->second.path)) {
    return re::kAccessDenied;
  }
  node->values[folded] = StoredValue{type, std::vector<std::uint8_t>(data, data + size)};
  return re::kSuccess;
}

ErrorCode SimRegistry::close_key(RegKey key) {
  std::lock_guard lock(impl_->mu);
  impl_->count(RegistryOp::Close);
  auto h = impl_->handles.find(key);
  if (h == impl_->handles.end()) return re::kInvalidHandle;
  // An injected close failure still releases the handle: the caller cannot retry it.
  auto e = impl_->injected(RegistryOp::Close, h->second.hive, h->second.path);
  impl_->handles.erase(h);
  return e.value_or(re::kSuccess);
}

void SimRegistry::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->hives = {std::make_shared<Node>(), std::make_shared<Node>()};
  impl_->handles.clear();
  impl_->failures.clear();
  impl_->denials.clear();
  impl_->calls = {};
}

void SimRegistry::put_value(Hive hive, std::u16string_view key, std::u16string_view name, ValueType type,
                            std::vector<std::uint8_t> data) {
  std::lock_guard lock(impl_->mu);
  auto node = impl_->make(hive, split_path(key));
  node->values[fold_name(name)] = StoredValue{type, std::move(data)};
}

void SimRegistry::put_dword(Hive hive, std::u16string_view key, std::u16string_view name, std::uint32_t value) {
  put_value(hive, key, name, ValueType::Dword,
            {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

void SimRegistry::put_string(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string_view text,
                             bool with_nul, ValueType type) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  auto push = [&](char16_t c) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  };
  for (char16_t c : text) push(c);
  if (with_nul) push(u'\0');
  put_value(hive, key, name, type, std::move(bytes));
}

void SimRegistry::create_key(Hive hive, std::u16string_view key) {
  std::lock_guard lock(impl_->mu);
  impl_->make(hive, split_path(key));
}

std::optional<RegistryValue> SimRegistry::value(Hive hive, std::u16string_view key, std::u16string_view name) const {
  std::lock_guard lock(impl_->mu);
  auto node = impl_->find(hive, split_path(key));
  if (!node) return std::nullopt;
  auto v = node->values.find(fold_name(name));
  if (v == node->values.end()) return std::nullopt;
  return RegistryValue{v->second.type, v->second.data};
}

std::optional<std::uint32_t> SimRegistry::dword(Hive hive, std::u16string_view key, std::u16string_view name) const {
  auto v = value(hive, key, name);
  if (!v || v->type != ValueType::Dword || v->data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(v->data[0]) | static_cast<std::uint32_t>(v->data[1]) << 8 |
         static_cast<std::uint32_t>(v->data[2]) << 16 | static_cast<std::uint32_t>(v->data[3]) << 24;
}

bool SimRegistry::key_exists(Hive hive, std::u16string_view key) const {
  std::lock_guard lock(impl_->mu);
  return impl_->find(hive, split_path(key)) != nullptr;
}

void SimRegistry::remove_value(Hive hive, std::u16string_view key, std::u16string_view name) {
  std::lock_guard lock(impl_->mu);
  if (auto node = impl_->find(hive, split_path(key))) node->values.erase(fold_name(name));
}

void SimRegistry::remove_key(Hive hive, std::u16string_view key) {
  std::lock_guard lock(impl_->mu);
  auto path = split_path(key);
  if (path.empty()) {
    impl_->root(hive) = std::make_shared<Node>();
    return;
  }
  auto leaf = path.back();
  path.pop_back();
  if (auto parent = impl_->find(hive, path)) parent->children.erase(leaf);
}

void SimRegistry::fail(RegistryOp op, Hive hive, std::u16string_view key, ErrorCode error, std::uint32_t times,
                       std::optional<std::u16string> value_name) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mu);
  std::optional<std::u16string> folded;
  if (value_name) folded = fold_name(*value_name);
  impl_->failures.push_back(RegistryFailureRule{op, hive, split_path(key), error, times, std::move(folded)});
}

void SimRegistry::deny_writes(Hive hive, std::u16string_view key) {
  std::lock_guard lock(impl_->mu);
  impl_->denials.push_back(DenyRule{hive, split_path(key)});
}

void SimRegistry::clear_failures() {
  std::lock_guard lock(impl_->mu);
  impl_->failures.clear();
  impl_->denials.clear();
}

std::size_t SimRegistry::open_handles() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handles.size();
}

std::size_t SimRegistry::calls(RegistryOp op) const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls[static_cast<std::size_t>(op)];
}

SimRegistry& registry() {
  // Never destroyed: threads may still read settings while the process exits.
  static SimRegistry* instance = new SimRegistry();
  return *instance;
}

}  // namespace vornic::platform::sim
