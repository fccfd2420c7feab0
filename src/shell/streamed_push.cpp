#include "shell/streamed_push.h"

#include <pthread.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/outside_json.h"
#include "shell/parsed_args.h"
#include "shell/push_memory.h"

namespace vornic::shell {

namespace {

// The set's members are two levels below the message (message, arguments, set): a run, read
// as an object of its own, may nest two levels deeper than the message's bound allows.
constexpr std::size_t kRunDepth = kMaxJsonDepth - 2;
constexpr std::size_t kFirstRunRoom = std::size_t{1} << 20;
constexpr std::size_t kKeptRunRoom = std::size_t{4} << 20;

std::string head_of(std::string_view key) { return "{\"" + std::string(key) + "\":{"; }

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// How often the message's "args" and the arguments' `key` occur, as the plain parser reads
// the message (whose object keeps only the last of equal names).
std::pair<std::size_t, std::size_t> plain_counts(const std::string& text, std::string_view key) {
  std::size_t args = 0, named = 0;
  bool in_args = false;
  auto count = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && parsed.is_string()) {
      if (depth == 1) {
        in_args = parsed.get_ref<const std::string&>() == "args";
        if (in_args) ++args;
      } else if (depth == 2 && in_args && parsed.get_ref<const std::string&>() == key) {
        ++named;
      }
    }
    return true;
  };
  Json parsed = Json::parse(text, count, false);
  (void)parsed;
  return {args, named};
}

// The last comma at `from` or after that looks like one between two records; npos when
// there is none.
std::size_t last_member_comma(std::string_view text, std::size_t from) {
  for (std::size_t end = text.size(); end > from;) {
    const void* hit = memrchr(text.data() + from, ',', end - from);
    if (hit == nullptr) return std::string::npos;
    end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (looks_like_record_cut(text, end)) return end;
  }
  return std::string::npos;
}

}  // namespace

bool StreamedPush::streams(std::string_view start, const RunReader& reader) {
  return start.starts_with(head_of(reader.key()));
}

namespace {

// The one thread the pushes are read on, for the life of the process.
class PushThread {
 public:
  static PushThread& get() {
    static PushThread* const thread = new PushThread();
    return *thread;
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard hold(lock_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  PushThread() {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "qv-push");
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock hold(lock_);
          wake_.wait(hold, [this] { return !tasks_.empty(); });
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
      }
    }).detach();
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// The pushes' thread only.
PushMemory& push_memory() {
  static PushMemory* const memory = new PushMemory();
  return *memory;
}

// A slice at a time, each a task of its own: a push that comes meanwhile waits for one slice
// at most, and stops the rest.
void warm_for_next_push() {
  PushThread::get().post([] {
    if (push_memory().warm_slice()) warm_for_next_push();
  });
}

}  // namespace

struct StreamedPush::State {
  State(std::string command, std::unique_ptr<RunReader> reader)
      : command_(std::move(command)), reader_(std::move(reader)) {}

  void consume(std::string piece);
  // Reads the pending text up to its last cut between two members, or to the set's end when
  // `last`, reading it exactly from its start.
  void cut_exactly(bool last);
  // Reads `members` as one run: false when the text is no run of members (the outcome is
  // then known unless `guessed`, when the cut that made it may simply have been wrong).
  bool read_run(std::string_view members, bool last, bool guessed = false);
  void conclude();

  const std::string command_;
  const std::unique_ptr<RunReader> reader_;
  std::atomic<bool> dropped_{false};

  std::mutex lock_;
  std::condition_variable done_wake_;
  bool done_ = false;

  // The pushes' thread only, until done_.
  enum class Phase { Head, Set, Tail } phase_ = Phase::Head;
  std::string pending_;  // text since the last cut between two members
  std::size_t text_bytes_ = 0;
  std::size_t runs_ = 0;
  std::string tail_;  // what follows the set
  std::optional<std::string> failure_;
  std::optional<Payload> envelope_;
};

StreamedPush::StreamedPush(std::string command, std::unique_ptr<RunReader> reader)
    : state_(std::make_shared<State>(std::move(command), std::move(reader))) {}

StreamedPush::~StreamedPush() { state_->dropped_ = true; }

RunReader& StreamedPush::reader() { return *state_->reader_; }

void StreamedPush::add(std::string piece) {
  PushThread::get().post([state = state_, piece = std::move(piece)]() mutable {
    if (!state->dropped_) state->consume(std::move(piece));
  });
}

void StreamedPush::finish() {
  PushThread::get().post([state = state_] {
    if (!state->dropped_) state->conclude();
    if (!state->dropped_ && !state->failure_ && push_memory().end(state->reader_->key(), state->text_bytes_))
      warm_for_next_push();
    {
      std::lock_guard hold(state->lock_);
      state->done_ = true;
    }
    state->done_wake_.notify_all();
  });
}

Result<std::optional<Payload>> StreamedPush::outcome() {
  State& state = *state_;
  std::unique_lock hold(state.lock_);
  state.done_wake_.wait(hold, [&state] { return state.done_; });
  if (state.failure_) return err(*state.failure_);
  return std::move(state.envelope_);
}

void StreamedPush::State::consume(std::string piece) {
  if (failure_) return;  // the outcome is known; the rest only drains
  text_bytes_ += piece.size();
  std::string_view text = piece;
  if (phase_ == Phase::Head) {
    if (pending_.empty()) push_memory().begin();
    const std::string head = head_of(reader_->key());
    pending_ += text;
    if (pending_.size() < head.size() && head.starts_with(pending_)) return;
    if (!std::string_view(pending_).starts_with(head)) {  // streams() said otherwise: a caller's fault
      failure_ = "not a bridge message";
      return;
    }
    piece = pending_.substr(head.size());
    pending_.clear();
    text = piece;
    phase_ = Phase::Set;
  }
  if (phase_ == Phase::Tail) {
    tail_ += text;
    return;
  }
  // Only the new text can hold a comma not looked at before (with what stands just before
  // it: the start of a pattern the last piece cut off).
  const std::size_t from = pending_.size() > 80 ? pending_.size() - 80 : 0;
  if (pending_.empty())
    pending_.assign(text);
  else
    pending_ += text;
  // The last comma that looks like one between two records (`},"<id>":{`) is taken for the
  // cut, without reading the text up to it: the run before it is then read as an object of
  // its own, and since the pending text begins between two members, only a comma that truly
  // stands between two members makes that run well formed. A guess inside a string, say,
  // fails the run's parse; the text is then read exactly to find the cut.
  const std::size_t guess = last_member_comma(pending_, from);
  if (guess == std::string::npos) return;  // one record longer than the pieces so far: wait
  if (read_run(std::string_view(pending_).substr(0, guess), false, true)) {
    pending_.erase(0, guess + 1);
    return;
  }
  cut_exactly(false);
}

void StreamedPush::State::cut_exactly(bool last) {
  const char* p = pending_.data();
  const std::size_t n = pending_.size();
  bool inside = false, escape = false;
  long depth = 0;
  std::size_t cut = std::string::npos, at = 0;
  for (; at < n; ++at) {
    const char c = p[at];
    if (escape) {
      escape = false;
    } else if (inside) {
      if (c == '\\')
        escape = true;
      else if (c == '"')
        inside = false;
    } else if (c == '"') {
      inside = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      cut = at;
    }
  }
  if (at < n) {  // the set's end: a bracket there is malformed text, whatever the runs read
    if (p[at] == ']') {
      failure_ = "not a bridge message";
      return;
    }
    if (cut == std::string::npos) {
      read_run(std::string_view(p, at), true);
    } else if (read_run(std::string_view(p, cut), false)) {
      read_run(std::string_view(p + cut + 1, at - cut - 1), true);
    }
    tail_.assign(p + at + 1, n - at - 1);
    pending_ = std::string();
    phase_ = Phase::Tail;
    return;
  }
  if (last) {  // the set never closed
    failure_ = "not a bridge message";
    return;
  }
  if (cut != std::string::npos && read_run(std::string_view(p, cut), false)) pending_.erase(0, cut + 1);
}

bool StreamedPush::State::read_run(std::string_view members, bool last, bool guessed) {
  if (failure_) return false;
  // Between two commas there is a member; only a set without any may be empty.
  if (blank(members)) {
    if (last && runs_ == 0) return true;
    if (!guessed) failure_ = "not a bridge message";
    return false;
  }
  static thread_local std::string buffer;
  std::string& text = buffer;
  text.clear();
  text.reserve(members.size() + 2 + simdjson::SIMDJSON_PADDING);
  text += '{';
  text += members;
  text += '}';
  simdjson::dom::element root;
  simdjson::dom::object object;
  // The thread's parser and buffer are kept from push to push, warm, unless a long run grew
  // them past what the runs of a push usually need.
  static thread_local std::unique_ptr<simdjson::dom::parser> parser;
  struct Shrink {
    std::size_t size;
    std::string& text;
    ~Shrink() {
      if (size <= kKeptRunRoom) return;
      parser.reset();
      text = std::string();
    }
  } shrink{text.size(), text};
  if (!parser) {
    parser = std::make_unique<simdjson::dom::parser>();
    // One that cannot have its room now takes it at the parse, or fails there.
    (void)(parser->allocate(kFirstRunRoom, kRunDepth) == simdjson::SUCCESS);
  }
  if (parser->parse(text.data(), text.size(), false).get(root) == simdjson::SUCCESS &&
      root.get_object().get(object) == simdjson::SUCCESS) {
    ++runs_;
    reader_->read(object);
    return true;
  }
  if (guessed) return false;
  // The plain parser decides what the fast one refused, as it does for a whole message.
  auto plain = parse_outside_json(text, text.size(), kRunDepth);
  if (!plain) {
    if (plain.error().starts_with("invalid JSON"))
      failure_ = "not a bridge message";
    else if (plain.error() == too_deep_text(kRunDepth))
      failure_ = "not a bridge message: " + too_deep_text();
    else
      failure_ = "not a bridge message: " + plain.error();
    return false;
  }
  ++runs_;
  reader_->read(*plain);
  return true;
}

void StreamedPush::State::conclude() {
  if (!failure_ && phase_ == Phase::Set) cut_exactly(true);
  if (!failure_ && phase_ == Phase::Head) failure_ = "not a bridge message";  // cut off in its head

  if (failure_) return;
  if (phase_ != Phase::Tail) {  // no piece came
    failure_ = "not a bridge message";
    return;
  }
  // The message with an empty set in the set's place: what stands around the set is checked
  // as the whole message would have been.
  std::string envelope = R"({"cmd":")" + command_ + R"(","args":)" + head_of(reader_->key()) + "}" + tail_ + "}";
  tail_ = std::string();
  Payload payload(MessageText{envelope});
  if (auto parsed = parse_message_payload(payload); !parsed) {
    failure_ = parsed.error();
    return;
  }
  // The call reads the last member of each name: the set read here, unless another follows it.
  bool ours = false;
  if (const ParsedArgs* message = payload.parsed()) {
    simdjson::dom::element args;
    simdjson::dom::object members;
    ours = unique_member(message->message(), "args") && message->find("args", args) &&
           args.get_object().get(members) == simdjson::SUCCESS && unique_member(members, reader_->key());
  } else {
    ours = plain_counts(envelope, reader_->key()) == std::pair<std::size_t, std::size_t>{1, 1};
  }
  if (!ours) envelope_ = std::move(payload);
}

}  // namespace vornic::shell
