#include "shell/logger.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

namespace vornic::shell {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
}

// The log says what the user did and which programs ran: only its owner reads it. An
// older file of a wider mode is narrowed too.
std::FILE* open_private(const std::filesystem::path& path, bool truncate) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return nullptr;
  (void)::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, "ab");
  if (!file) ::close(fd);
  return file;
}

// Appends lines to one file and keeps it under the size limit (see logger.h).
class LogFile {
 public:
  LogFile(std::filesystem::path path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}
  ~LogFile() {
    if (file_) std::fclose(file_);
  }

  Status open() {
    file_ = open_private(path_, false);
    if (!file_) return err(fmt::format("cannot open log file {}: {}", path_.string(), std::strerror(errno)));
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : size;
    return {};
  }

  void write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (limit_ > 0 && size_ + line.size() > limit_) {
      if (size_ > 0) rotate();
      if (line.size() > limit_) line = cut(line);
    }
    if (!file_) {
      file_ = open_private(path_, false);
      if (!file_) return;  // nowhere to write; the next record tries again
    }
    if (line.empty()) return;
    size_ += std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  void rotate() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    auto previous = path_;
    previous += ".1";
    std::filesystem::rename(path_, previous, ec);
    file_ = open_private(path_, static_cast<bool>(ec));  // could not keep it: start it afresh
    size_ = 0;
  }

  // A line alone longer than the whole file: keep what fits, ending on a whole UTF-8
  // character and the newline.
  std::string_view cut(std::string_view line) {
    cut_.assign(line.substr(0, limit_ > 0 ? limit_ - 1 : 0));
    while (!cut_.empty() && (static_cast<unsigned char>(cut_.back()) & 0xC0) == 0x80) cut_.pop_back();
    if (!cut_.empty() && (static_cast<unsigned char>(cut_.back()) & 0x80)) cut_.pop_back();
    cut_ += '\n';
    if (cut_.size() > limit_) cut_.clear();
    return cut_;
  }

  std::mutex mutex_;
  std::filesystem::path path_;
  std::uint64_t limit_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::string cut_;
};

}  // namespace

std::string format_log_line(const log::Record& record, std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, log::level_name(record.level));
  append_escaped(line, record.target);
  line += "] ";
  append_escaped(line, record.message);
  line += '\n';
  return line;
}

struct Logger::Impl {
  LoggerConfig config;
  std::shared_ptr<LogFile> file;
  std::vector<int> sinks;

  std::chrono::system_clock::time_point now() const {
    return config.clock ? config.clock() : std::chrono::system_clock::now();
  }
};

Result<std::unique_ptr<Logger>> Logger::install(LoggerConfig config) {
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  const auto& c = impl->config;
  if (c.to_file) {
    std::error_code ec;
    std::filesystem::create_directories(c.folder, ec);
    if (ec) return err(fmt::format("cannot create log folder {}: {}", c.folder.string(), ec.message()));
    std::filesystem::permissions(c.folder, std::filesystem::perms::owner_all, ec);
    if (ec) return err(fmt::format("cannot make the log folder {} private: {}", c.folder.string(), ec.message()));
    impl->file = std::make_shared<LogFile>(c.folder / (c.file_name + ".log"), c.max_file_size);
    if (auto opened = impl->file->open(); !opened) return err(opened.error());
  }
  Impl* self = impl.get();
  // Outputs in this order: the file, then standard output.
  if (impl->file) {
    impl->sinks.push_back(log::add_sink(
        [self, file = impl->file](const log::Record& r) { file->write(format_log_line(r, self->now())); }, c.level));
  }
  if (c.to_stdout) {
    std::FILE* out = c.console ? c.console : stdout;
    impl->sinks.push_back(log::add_sink(
        [self, out](const log::Record& r) {
          auto line = format_log_line(r, self->now());
          std::fwrite(line.data(), 1, line.size(), out);
          std::fflush(out);
        },
        c.level));
  }
  return std::unique_ptr<Logger>(new Logger(std::move(impl)));
}

Logger::Logger(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Logger::~Logger() {
  for (int id : impl_->sinks) log::remove_sink(id);
}

std::filesystem::path Logger::file_path() const { return impl_->file ? impl_->file->path() : std::filesystem::path(); }

LoggerPlugin::LoggerPlugin(LoggerConfig config) : config_(std::move(config)) {}
LoggerPlugin::~LoggerPlugin() = default;

Status LoggerPlugin::init(App&) {
  if (logger_) return {};
  auto installed = Logger::install(config_);
  if (!installed) return err(installed.error());
  logger_ = std::move(installed).value();
  return {};
}

}  // namespace vornic::shell
