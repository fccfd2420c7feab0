/*
 * Turns message payloads into arguments and makes sure a call gets at most one reply. Parsing
 * tries the fast parser first and falls back to the plain one, replacing the payload in place.
 * Copies of a responder share one state whose atomic flag picks the winning answer; when the last
 * copy goes unanswered, the state's destructor sends an error instead.
 */
#include "shell/bridge.h"

#include "shell/log.h"
#include "shell/outside_json.h"
#include "shell/parsed_args.h"
#include "shell/streamed_push.h"

#include <atomic>

namespace vornic::shell {

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Reply Reply::success_text(std::string json_text) {
  // With exceptions off, invalid text gives a discarded value rather than a throw. Parsing must
  // come before json_text is moved away.
  Json parsed = Json::parse(json_text, nullptr, false);
  return {true, std::move(parsed), std::move(json_text)};
}

std::string shown_command(std::string_view name) {
  constexpr std::size_t kShown = 64;
  if (name.size() <= kShown) return std::string(name);
  // name[cut] is the first byte dropped. If a two-byte character sits at 63 and 64, cut goes from
  // 64 to 63 and the whole character is left out.
  std::size_t cut = kShown;
  // Back up over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "...";
}

Status parse_message_payload(Payload& payload) {
  if (StreamedPush* push = payload.streamed()) {
    auto outcome = push->outcome();
    if (!outcome) return err(std::move(outcome).error());
    // An empty outcome leaves the push in place. After this assignment `push` may dangle, as the
    // payload held a reference to it.
    if (*outcome) payload = std::move(**outcome);
    return {};
  }
  const std::string* text = payload.text();
  if (text == nullptr) return {};
  if (auto parsed = ParsedArgs::parse(*text, kMaxJsonDepth)) {
    payload = Payload(std::move(parsed));
    return {};
  }
  auto plain = parse_outside_json(*text, text->size());
  if (!plain) {
    // Syntax errors get the bare message; other failures keep their detail.
    if (plain.error().starts_with("invalid JSON")) return err("not a bridge message");
    return err("not a bridge message: " + plain.error());
  }
  if (!plain->is_object()) return err("not a bridge message");
  // Unlike the fast path, which keeps the whole message, this keeps only `args`; a message without
  // it yields an empty object.
  Json args = Json::object();
  if (auto found = plain->find("args"); found != plain->end()) args = std::move(*found);
  payload = Payload(std::move(args));
  return {};
}

const Json& Payload::json() const {
  static const Json null_value;
  return is_json() ? std::get<0>(value_) : null_value;
}

const Bytes& Payload::bytes() const {
  static const Bytes no_bytes;
  return is_bytes() ? std::get<1>(value_) : no_bytes;
}

struct Responder::State {
  std::string command;
  AnswerFn deliver;
  std::atomic<bool> answered{false};

  // Runs when the last Responder copy is gone. Exceptions are swallowed because one leaving a
  // destructor would end the process.
  ~State() {
    if (answered.exchange(true) || !deliver) return;
    // A bug upstream (a task that ended without answering); never leave the page waiting.
    try {
      log::warn("vornic::shell", "Command {} was dropped without an answer", command);
      deliver(Reply::failure(Json("Command " + command + " was dropped without an answer")));
    } catch (...) {
    }
  }
};

Responder::Responder(std::string command, AnswerFn deliver) : state_(std::make_shared<State>()) {
  state_->command = shown_command(command);
  state_->deliver = std::move(deliver);
}

bool Responder::answer(Reply reply) const {
  // The exchange lets just one of several racing threads through. The flag is set before delivery,
  // so answered() can be true while deliver is still running.
  if (!state_ || state_->answered.exchange(true)) return false;
  if (state_->deliver) state_->deliver(std::move(reply));
  return true;
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace vornic::shell
