// A long record push read as its pieces come: each run of the set's members is parsed and its
// records read on the push's own thread while the page is still sending the rest, so neither
// the whole text nor a tree of it is ever held, and little is left to do once the last piece
// is in. The outcome is that of parsing the joined text and reading its set.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/result.h"
#include "shell/bridge.h"

namespace vornic::shell {

// What a command that pushes a record set reads the set's runs into (given by the layer that
// knows the records). Called on the push's thread only.
class RunReader {
 public:
  virtual ~RunReader() = default;
  // The argument holding the set: "macros".
  virtual std::string_view key() const = 0;
  // The next run of the set's members, in the text's order.
  virtual void read(simdjson::dom::object members) = 0;
  // A run the fast parser refused (an integer past 64 bits, say), as the plain parser read it.
  virtual void read(const Json& members) = 0;
};

// The reader for a command's push; none when the command's pushes are joined and parsed whole.
using PushReaders = std::function<std::unique_ptr<RunReader>(std::string_view command)>;

class StreamedPush {
 public:
  // The arguments' text comes in pieces through add(); it must begin {"<key>":{ (see
  // streams()). The pieces are read on the pushes' thread, one push's after another's in the
  // order they came, so a push's records land in memory freed by the push before it.
  StreamedPush(std::string command, std::unique_ptr<RunReader> reader);
  // A push dropped before its end: what is left of it is not read.
  ~StreamedPush();
  StreamedPush(const StreamedPush&) = delete;
  StreamedPush& operator=(const StreamedPush&) = delete;

  // Whether arguments whose text begins with `start` can be read this way by `reader`: they
  // hold the set as their first member, as the interface writes them.
  static bool streams(std::string_view start, const RunReader& reader);

  // The next piece of the arguments' text; one thread, in order.
  void add(std::string piece);
  // No more pieces come.
  void finish();
  // Waits until every piece is read, once finish() was called; once. Fails as the bridge
  // fails the joined text ("not a bridge message", "not a bridge message: nested deeper than
  // 512 levels"). Else none when the call's set is the reader's, or the call's payload
  // without the set when the set the call reads is another (a later member of the same name).
  Result<std::optional<Payload>> outcome();
  RunReader& reader();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vornic::shell
