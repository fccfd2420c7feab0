// The command bridge between the web interface and the core: what a call carries and how it
// is answered.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vornic::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
class ParsedArgs;
class StreamedPush;

// JSON text of a value. Strings holding invalid UTF-8 (a window title, a process path) are
// written with U+FFFD in place of the bad bytes instead of failing the whole message.
std::string to_text(const Json& value);

// A command name as error texts and the log show it: names longer than 64 bytes are cut
// there (at a character boundary) and end in "...", so a hostile name is not echoed whole.
std::string shown_command(std::string_view name);

// A whole message text not parsed yet (its `args` member holds the arguments): a record push
// that came in pieces is parsed by the command's reader, off the main thread.
struct MessageText {
  std::string text;
};

// The argument payload of a call: normally a JSON value (an object of camelCase arguments),
// or raw bytes; for the commands that push whole record sets, the bridge's message as the fast
// parser read it (its `args` member holds the arguments), its text still unparsed, or the push
// that reads its set as it comes.
class Payload {
 public:
  Payload() = default;                                                                   // JSON null
  Payload(Json json) : value_(std::move(json)) {}                                        // NOLINT: implicit by design
  Payload(Bytes bytes) : value_(std::move(bytes)) {}                                     // NOLINT
  Payload(std::shared_ptr<const ParsedArgs> parsed) : value_(std::move(parsed)) {}       // NOLINT
  Payload(MessageText text) : value_(std::make_shared<MessageText>(std::move(text))) {}  // NOLINT
  Payload(std::shared_ptr<StreamedPush> push) : value_(std::move(push)) {}               // NOLINT

  bool is_json() const { return value_.index() == 0; }
  bool is_bytes() const { return value_.index() == 1; }
  bool is_parsed() const { return value_.index() == 2; }
  bool is_text() const { return value_.index() == 3; }
  bool is_streamed() const { return value_.index() == 4; }
  // The unparsed message's text; null unless is_text().
  const std::string* text() const { return is_text() ? &std::get<3>(value_)->text : nullptr; }
  // The fast parser's message; null unless is_parsed().
  const ParsedArgs* parsed() const { return is_parsed() ? std::get<2>(value_).get() : nullptr; }
  // The push reading its set; null unless is_streamed().
  StreamedPush* streamed() const { return is_streamed() ? std::get<4>(value_).get() : nullptr; }
  // The JSON value; null when the payload is bytes.
  const Json& json() const;
  // The JSON value, for moving parts out of it; null when the payload is bytes.
  Json* mutable_json() { return is_json() ? &std::get<0>(value_) : nullptr; }
  // The bytes; empty when the payload is JSON.
  const Bytes& bytes() const;

 private:
  std::variant<Json, Bytes, std::shared_ptr<const ParsedArgs>, std::shared_ptr<const MessageText>,
               std::shared_ptr<StreamedPush>>
      value_;
};

// Replaces an unparsed message text in `payload` by what it holds: the fast parser's message,
// or the plain parser's `args` value when the fast parser refuses the text. Fails with "not a
// bridge message" (or "not a bridge message: <bound>") as the bridge would have. A streamed
// push is waited for: it fails as its joined text would, and stays as it is when the call
// reads its set. Any other payload is left as it is.
Status parse_message_payload(Payload& payload);

// The answer to a call: Ok(value) or Err(value). Errors reaching the interface are JSON strings.
struct Reply {
  bool ok = true;
  Json value;
  // The value as JSON text written by the core, when its member order matters (a Json object
  // keeps its keys sorted). `value` then holds the same text parsed. None: write `value`.
  std::optional<std::string> text;

  static Reply success(Json v) { return {true, std::move(v), std::nullopt}; }
  static Reply failure(Json v) { return {false, std::move(v), std::nullopt}; }
  // A success whose value is sent as the given JSON text, exactly.
  static Reply success_text(std::string json_text);
  // The JSON text to send for the value.
  std::string value_text() const { return text ? *text : to_text(value); }
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Delivers a reply to the interface. Called at most once, from any thread.
using AnswerFn = std::function<void(Reply)>;

// The answer channel of one call. Copies share one channel; the first answer wins and later
// ones are refused (return false), so a call is answered exactly once whichever thread
// answers. A channel that is dropped unanswered answers the error
// "Command {} was dropped without an answer", so the interface's pending call never hangs.
class Responder {
 public:
  Responder() = default;  // a channel that leads nowhere
  Responder(std::string command, AnswerFn deliver);

  bool answer(Reply reply) const;
  bool resolve(Json value) const { return answer(Reply::success(std::move(value))); }
  bool resolve_text(std::string json_text) const { return answer(Reply::success_text(std::move(json_text))); }
  bool reject(Json error) const { return answer(Reply::failure(std::move(error))); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vornic::shell
