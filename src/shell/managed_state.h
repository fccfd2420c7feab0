// Managed state: process-wide values keyed by type, one value per type. Registered before
// (or, through App::manage, during) the event loop; looked up from any thread; kept until
// the registry ends. Values never move once registered, so references stay valid.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace vornic::shell {

// An unrecoverable failure of the shell (a programming error or a start-up that cannot go
// on). It is thrown, never caught by the shell; the process-wide failure handler logs it.
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Readable name of a type ("vornic::state::AppState").
std::string demangle(const std::type_info& type);
template <class T>
std::string type_name() {
  return demangle(typeid(T));
}

class StateRegistry {
 public:
  // Registers `value` under its type; false (and `value` dropped) when the type already has one.
  template <class T>
  bool try_manage(T value) {
    auto holder = std::shared_ptr<void>(new T(std::move(value)), [](void* p) { delete static_cast<T*>(p); });
    std::unique_lock lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(holder)).second;
  }

  // Registers `value`; a second registration of a type is an unrecoverable failure.
  template <class T>
  void manage(T value) {
    if (!try_manage<T>(std::move(value)))
      throw Panic("state for type '" + type_name<T>() + "' is already being managed");
  }

  // The value of type T, or null when none is registered.
  template <class T>
  T* try_get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The value of type T; a type never registered is an unrecoverable failure naming the type.
  template <class T>
  T& get() const {
    if (T* v = try_get<T>()) return *v;
    throw Panic("state not managed for field '" + type_name<T>() + "'; call manage() before using it");
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace vornic::shell
