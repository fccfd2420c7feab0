// The record pushes read as they come (see shell/streamed_push.h): which commands, and the
// readers of their sets.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "records/fast_read.h"
#include "shell/streamed_push.h"

namespace vornic::commands {

template <class Map>
class RecordRuns final : public shell::RunReader {
 public:
  explicit RecordRuns(std::string key) : key_(std::move(key)) {}
  std::string_view key() const override { return key_; }
  void read(simdjson::dom::object members) override { runs_.read(members); }
  void read(const shell::Json& members) override { runs_.read(members); }
  Result<Map> finish() { return runs_.finish(); }

 private:
  std::string key_;
  records::fast::MapRuns<Map> runs_;
};

// The reader of `command`'s set; none for a command whose pushes are read whole.
std::unique_ptr<shell::RunReader> push_reader(std::string_view command);

}  // namespace vornic::commands
