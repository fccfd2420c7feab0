#include "platform/sim/folders.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace vornic::platform::sim {

namespace fs = std::filesystem;

namespace {

bool is_within(const fs::path& path, const fs::path& dir) {
  auto p = path.lexically_normal();
  auto d = dir.lexically_normal();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty()) continue;  // the trailing "" of "a/b/"
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

fs::path make_temp_root() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quorvanel-sim-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return fs::path(buf.data());
}

}  // namespace

struct SimFolders::Impl {
  std::mutex mu;
  fs::path root;
  bool unavailable[2] = {false, false};
  std::vector<fs::path> denied;

  ~Impl() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  const fs::path& ensure_root() {
    if (root.empty()) {
      root = make_temp_root();
      make_known();
    }
    return root;
  }

  fs::path where(KnownFolder folder) {
    return ensure_root() / "AppData" / (folder == KnownFolder::RoamingAppData ? "Roaming" : "Local");
  }

  void make_known() {
    std::error_code ec;
    fs::create_directories(root / "AppData" / "Roaming", ec);
    fs::create_directories(root / "AppData" / "Local", ec);
  }
};

SimFolders::SimFolders() : impl_(std::make_unique<Impl>()) {}
SimFolders::~SimFolders() = default;

Result<fs::path> SimFolders::known_folder(KnownFolder folder) {
  std::lock_guard lock(impl_->mu);
  if (impl_->unavailable[static_cast<int>(folder)]) {
    return err(fmt::format("known folder {} is not available", known_folder_name(folder)));
  }
  return impl_->where(folder);
}

Status SimFolders::create_directories(const fs::path& dir) {
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& d : impl_->denied) {
      if (is_within(dir, d)) {
        return err(fmt::format("cannot create directory {}: permission denied", dir.string()));
      }
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return err(fmt::format("cannot create directory {}: {}", dir.string(), ec.message()));
  return {};
}

fs::path SimFolders::root() {
  std::lock_guard lock(impl_->mu);
  return impl_->ensure_root();
}

fs::path SimFolders::path_of(KnownFolder folder) {
  std::lock_guard lock(impl_->mu);
  return impl_->where(folder);
}

void SimFolders::reset() {
  std::lock_guard lock(impl_->mu);
  const fs::path& root = impl_->ensure_root();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    std::error_code remove_ec;
    fs::remove_all(entry.path(), remove_ec);
  }
  impl_->make_known();
  impl_->unavailable[0] = impl_->unavailable[1] = false;
  impl_->denied.clear();
}

void SimFolders::set_unavailable(KnownFolder folder, bool unavailable) {
  std::lock_guard lock(impl_->mu);
  impl_->unavailable[static_cast<int>(folder)] = unavailable;
}

void SimFolders::deny_create(const fs::path& dir) {
  std::lock_guard lock(impl_->mu);
  impl_->denied.push_back(dir);
}

namespace {
// The process-wide root, removed when the process exits normally.
std::string g_exit_root;
void remove_exit_root() {
  std::error_code ec;
  if (!g_exit_root.empty()) fs::remove_all(g_exit_root, ec);
}
}  // namespace

SimFolders& folders() {
  // Never destroyed (a late writer must not find it gone); its directory goes at exit.
  static SimFolders* instance = [] {
    auto* f = new SimFolders();
    g_exit_root = f->root().string();
    std::atexit(remove_exit_root);
    return f;
  }();
  return *instance;
}

}  // namespace vornic::platform::sim
