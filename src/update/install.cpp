/*
 * Unpacks a gzip'd tar held in memory, starts the program found in it as a trial, and renames it
 * over the installed one. install_package drives the steps: check_installable, then read_tar_gz,
 * which parses the whole archive before anything touches the disk, then write_file for the files
 * into a stage folder, ask_version on the staged program, and swap_in. The stage's name carries
 * the process id, which is how remove_stale_stages later tells a leftover from an install still
 * running.
 */
#include "update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <random>

extern char** environ;

namespace vornic::update {

namespace fs = std::filesystem;

namespace {

// Inflates through a 64 KiB buffer and tests the size after each piece, so `out` passes
// `max_bytes` by at most 65536 bytes before the call fails. Each return after the init must call
// inflateEnd, or zlib's state leaks.
Result<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> in, std::size_t max_bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept a gzip wrapper and nothing else.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return err("the package cannot be unpacked");
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  std::uint8_t buf[1 << 16];
  while (rc != Z_STREAM_END) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      inflateEnd(&z);
      return err("the package ends before its gzip stream does");
    }
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return err("the package is not a valid gzip stream");
    }
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    if (out.size() > max_bytes) {
      inflateEnd(&z);
      return err("the package unpacks to more than the allowed size");
    }
    // All input is used and the buffer still had room, so nothing is pending and the stream is
    // cut. After a full buffer more output may wait, so the loop goes round again; if none comes,
    // that call gives the Z_BUF_ERROR handled above.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return err("the package ends before its gzip stream does");
    }
  }
  inflateEnd(&z);
  return out;
}

// Reads a tar number: octal digits up to a NUL or the field's end, spaces skipped. "0000644" gives
// 6*64 + 4*8 + 4 = 420. Another byte gives UINT64_MAX, which no valid field reaches, as 12 octal
// digits hold 36 bits.
std::uint64_t octal(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n && p[i]; ++i) {
    if (p[i] == ' ') continue;
    if (p[i] < '0' || p[i] > '7') return UINT64_MAX;
    v = v * 8 + (p[i] - '0');
  }
  return v;
}

// A tar text that fills its field has no closing NUL, so `n` bounds the length.
std::string field(const std::uint8_t* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Compares whole parts between slashes: "a/../b" is refused, "..a/b" passes.
bool safe_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// "././bin/" becomes "bin" and "./" becomes empty, which read_tar_gz takes for the archive's root.
// The slash in front of "/etc" stays, so safe_name can still refuse it.
std::string normalise(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

Status write_file(const fs::path& path, const std::vector<std::uint8_t>& data, std::uint32_t mode) {
  // O_EXCL refuses a path that exists, so an archive naming one file twice fails the install. The
  // mask drops set-id bits and write permission for group and others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0755);
  if (fd < 0) return err(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      const int e = errno;
      ::close(fd);
      return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the swap; otherwise a power cut could leave the new name on an
  // incomplete program.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(e)));
  }
  if (::close(fd) != 0) return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

// Runs `program --version` and reads what it prints (at most a few kilobytes), within
// `deadline`: a program that never answers, or leaves a child holding its output, is ended
// with its whole process group.
Result<std::string> ask_version(const fs::path& program, std::chrono::milliseconds deadline) {
  // Both ends close on exec, so the child keeps just the copy made on its standard output. The
  // parent closes its own write end after the spawn, or reading would never reach the end of the
  // output.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return err("cannot start the new program");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With group 0 the child leads a new group whose id is its pid, so kill(-pid) reaches its
  // children and not the updater.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const std::string path = program.string();
  char arg0[] = "quorvanel";
  char arg1[] = "--version";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  // posix_spawn returns the error number itself, hence no errno here.
  if (spawned != 0) {
    ::close(out[0]);
    return err(fmt::format("the new program does not start: {}", std::strerror(spawned)));
  }
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + deadline;
  std::string text;
  char buf[512];
  int status = 0;
  bool exited = false, output_closed = false;
  // Until it has exited and said all it wrote, or the deadline.
  while (!(exited && output_closed)) {
    if (!exited) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      // ECHILD means there is no child left to wait for, so waiting on would only run into the
      // deadline.
      exited = done == pid || (done < 0 && errno == ECHILD);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (!exited && left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // Waits at most 20 ms at a time so that waitpid is asked again soon; once the child has
    // exited, it takes only what is already in the pipe.
    const int ready = output_closed ? 0 : ::poll(&p, 1, exited ? 0 : static_cast<int>(std::min<long long>(left, 20)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // Exited, and nothing more to read now: a child it left may hold the output open.
      if (exited) output_closed = true;
      continue;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      output_closed = true;
      continue;
    }
    // Past the cap the output is still read but dropped, so a talkative program does not block on
    // a full pipe. The text can reach 4095 + 512 = 4607 bytes.
    if (text.size() < 4096) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Whatever it left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  if (!exited) {
    // The group was just killed, so this blocking wait is short; it collects the child, which
    // would otherwise stay a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return err(fmt::format("the new program did not answer --version within {} s; it does not run on this machine",
                           static_cast<double>(deadline.count()) / 1000.0));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err("the new program does not run on this machine");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

// Swaps the two paths in one step where the file system can; else two renames, the first
// undone when the second fails.
Status swap_in(const fs::path& fresh, const fs::path& program, const fs::path& aside) {
  // After the exchange `fresh` holds the old program and `aside` was never made. Any failure here,
  // not just a missing feature, leads to the two renames, between which `program` briefly does not
  // exist.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, program.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (::rename(program.c_str(), aside.c_str()) != 0)
    return err(fmt::format("cannot move {} aside: {}", program.string(), std::strerror(errno)));
  if (::rename(fresh.c_str(), program.c_str()) != 0) {
    const int e = errno;
    (void)::rename(aside.c_str(), program.c_str());
    return err(fmt::format("cannot put the new program in place: {}", std::strerror(e)));
  }
  return {};
}

}  // namespace

// Walks 512-byte blocks: a header, then the data padded to a full block, up to the first block of
// zeros. What follows that block is ignored, and one bad entry fails the whole call.
Result<std::vector<TarEntry>> read_tar_gz(std::span<const std::uint8_t> package, std::size_t max_bytes) {
  auto tar = gunzip(package, max_bytes);
  if (!tar) return err(tar.error());
  std::vector<TarEntry> entries;
  std::size_t at = 0;
  const auto& t = *tar;
  for (;;) {
    if (at + 512 > t.size()) return err("the package's archive ends without its end marker");
    const std::uint8_t* h = t.data() + at;
    bool zero = true;
    for (std::size_t i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
    if (zero) break;
    std::uint64_t sum = 0;
    // The checksum's own eight bytes count as spaces, as they did when it was computed.
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    if (octal(h + 148, 8) != sum) return err("the package's archive is damaged (header checksum)");
    const std::uint64_t size = octal(h + 124, 12);
    // Limiting the size to the archive's length also keeps `at + size` below from overflowing.
    if (size == UINT64_MAX || size > t.size()) return err("the package's archive is damaged (entry size)");
    std::string name = field(h, 100);
    // The ustar format splits a long name: the part before a slash goes into the prefix field, the
    // rest into the name field.
    if (std::memcmp(h + 257, "ustar", 5) == 0) {
      const std::string prefix = field(h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    const char type = static_cast<char>(h[156]);
    at += 512;
    if (at + size > t.size()) return err("the package's archive is cut short");
    name = normalise(name);
    if (type == 'x' || type == 'g') {  // extended headers: attributes we do not use
      // Rounds up to whole blocks: 700 bytes take (700 + 511) / 512 * 512 = 1024, and 512 take
      // 512.
      at += (size + 511) / 512 * 512;
      continue;
    }
    // Has to come before safe_name, which refuses an empty name.
    if (name.empty() && type == '5') continue;  // "./"
    if (!safe_name(name)) return err(fmt::format("the package holds an unsafe name \"{}\"", name));
    TarEntry e;
    e.name = name;
    e.mode = static_cast<std::uint32_t>(octal(h + 100, 8) & 0777);
    // Type '5' is a folder; '0' and, in older archives, a NUL mark a plain file.
    if (type == '5') {
      e.directory = true;
    } else if (type == '0' || type == '\0') {
      e.data.assign(t.begin() + static_cast<std::ptrdiff_t>(at), t.begin() + static_cast<std::ptrdiff_t>(at + size));
    } else {
      return err(fmt::format("the package holds \"{}\", which is not a plain file or folder", name));
    }
    entries.push_back(std::move(e));
    at += (size + 511) / 512 * 512;
  }
  return entries;
}

// Tests the folder and not the file, because a rename changes the folder's entries and needs no
// write permission on the program itself.
Status check_installable(const fs::path& program) {
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    return err(fmt::format("the installed program {} cannot be found", program.string()));
  if (::access(program.parent_path().c_str(), W_OK) != 0)
    return err(fmt::format("the program's folder {} is not writable; update it with the means it was installed by",
                           program.parent_path().string()));
  return {};
}

Status install_package(std::span<const std::uint8_t> package, const fs::path& program,
                       const std::string& expected_version, std::chrono::milliseconds version_deadline) {
  if (auto ok = check_installable(program); !ok) return ok;
  auto entries = read_tar_gz(package);
  if (!entries) return err(entries.error());
  const std::string exe_name = program.filename().string();
  const TarEntry* exe = nullptr;
  // Matches the full name, so the program must lie at the archive's top; "bin/" in front of it
  // would not match.
  for (const auto& e : *entries)
    if (!e.directory && e.name == exe_name) exe = &e;
  if (!exe) return err(fmt::format("the package holds no program named \"{}\"", exe_name));

  const fs::path folder = program.parent_path();
  const fs::path stage = stage_path(program);
  std::error_code ec;
  // Gives false for a folder that already exists too, so two installs never share a stage. From
  // here on each failure has to call cleanup.
  if (!fs::create_directory(stage, ec))
    return err(fmt::format("cannot unpack beside the program in {}: {}", folder.string(), ec.message()));
  auto cleanup = [&] { fs::remove_all(stage, ec); };
  for (const auto& e : *entries) {
    const fs::path target = stage / e.name;
    if (e.directory) {
      fs::create_directories(target, ec);
      if (ec) {
        cleanup();
        return err(fmt::format("cannot unpack the package: {}", ec.message()));
      }
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    // The program gets 0755 whatever the archive says, since ask_version has to run it.
    Status written = write_file(target, e.data, e.name == exe_name ? 0755 : e.mode);
    if (!written) {
      cleanup();
      return err("cannot unpack the package: " + written.error());
    }
  }
  const fs::path fresh = stage / exe_name;
  auto said = ask_version(fresh, version_deadline);
  if (!said) {
    cleanup();
    return err(said.error());
  }
  // The whole output must match: for "1.4.0" the program has to print "Quorvanel 1.4.0" and
  // nothing more than line ends.
  if (const std::string want = "Quorvanel " + expected_version; *said != want) {
    cleanup();
    return err(fmt::format("the new program says \"{}\", not \"{}\"", *said, want));
  }
  // After the swap the old program sits where the new one was (or beside, under `aside`);
  // the running process keeps its file open, so removing it does no harm.
  const fs::path aside = folder / fmt::format(".{}-old-{}-{}", exe_name, ::getpid(), random_suffix());
  if (auto swapped = swap_in(fresh, program, aside); !swapped) {
    cleanup();
    return swapped;
  }
  // After an exchange the old program goes with the stage; after two renames it is at `aside`.
  // Removing an `aside` that does not exist is no error.
  cleanup();
  fs::remove(aside, ec);
  return {};
}

// The pid must stay between "-update-" and the next dash, where remove_stale_stages reads it.
fs::path stage_path(const fs::path& program) {
  return program.parent_path() /
         fmt::format(".{}-update-{}-{}", program.filename().string(), ::getpid(), random_suffix());
}

std::vector<fs::path> remove_stale_stages(const fs::path& program) {
  std::vector<fs::path> removed;
  const std::string exe_name = program.filename().string();
  if (exe_name.empty()) return removed;
  std::error_code ec;
  fs::directory_iterator it(program.parent_path(), ec);
  if (ec) return removed;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    std::string_view rest;
    // Leaves `rest` as what follows the prefix: "4242-9f3a01bc" for a stage of process 4242. It
    // points into `name`, so it is valid for this round only.
    for (const std::string& prefix : {"." + exe_name + "-update-", "." + exe_name + "-old-"})
      if (name.starts_with(prefix)) rest = std::string_view(name).substr(prefix.size());
    if (rest.empty()) continue;
    // "<pid>-<suffix>": the installer's process; the older "<suffix>" alone carries none.
    std::error_code e;
    const auto dash = rest.find('-');
    bool stale = false;
    pid_t pid = 0;
    if (dash != std::string_view::npos &&
        std::from_chars(rest.data(), rest.data() + dash, pid).ptr == rest.data() + dash && pid > 0) {
      // Signal 0 sends nothing and just tests the pid. Only ESRCH proves the process gone; EPERM
      // means it runs under another user, so its stage stays.
      stale = pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
    } else {
      const auto written = fs::last_write_time(entry.path(), e);
      // An entry whose time cannot be read is kept.
      stale = !e && written < cutoff;
    }
    if (!stale || entry.is_symlink(e)) continue;
    // On failure remove_all returns the largest count, not zero, so the error has to be tested as
    // well.
    if (fs::remove_all(entry.path(), e) > 0 && !e) removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace vornic::update
