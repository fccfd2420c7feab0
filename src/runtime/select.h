// Waiting on a token and several receivers at once.
//
// Each call is one turn: it starts checking at a randomly chosen branch (the token or
// one of the receivers) and takes the first ready one in circular order, so no branch
// can starve the others. A receiver branch is ready when it has a message, a lag notice
// or is closed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "runtime/broadcast.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/wait.h"

namespace vornic::runtime {

// Makes the branch choice repeatable (tests). Applies to every thread from its next
// select on.
void seed_select(std::uint64_t seed);

namespace detail {
// A random number in [0, n).
std::size_t select_start(std::size_t n);
}  // namespace detail

template <class... T>
class Selection {
 public:
  // The token branch won.
  bool cancelled() const { return kind_ == Kind::Cancelled; }
  // select_for only: the time ran out with nothing ready.
  bool timed_out() const { return kind_ == Kind::TimedOut; }
  // A receiver branch won: its position among the receivers passed (0-based).
  bool received() const { return kind_ == Kind::Received; }
  std::size_t index() const { return v_.index() - 1; }
  template <std::size_t I>
  bool is() const {
    return v_.index() == I + 1;
  }
  // The result of receiver I (throws std::bad_variant_access when another branch won).
  template <std::size_t I>
  auto& get() {
    return std::get<I + 1>(v_);
  }

  enum class Kind { Cancelled, TimedOut, Received };
  using Variant = std::variant<std::monostate, broadcast::RecvResult<T>...>;
  Selection(Kind k, Variant v) : kind_(k), v_(std::move(v)) {}

 private:
  Kind kind_;
  Variant v_;
};

namespace detail {

template <class... T, std::size_t... I>
std::optional<Selection<T...>> select_poll(std::size_t start, const CancellationToken& token,
                                           std::tuple<broadcast::Receiver<T>&...>& rx, std::index_sequence<I...>) {
  using S = Selection<T...>;
  constexpr std::size_t branches = sizeof...(T) + 1;
  std::optional<S> out;
  for (std::size_t k = 0; k < branches && !out; ++k) {
    const std::size_t b = (start + k) % branches;
    if (b == 0) {
      if (token.is_cancelled()) out.emplace(S::Kind::Cancelled, typename S::Variant{});
      continue;
    }
    (void)((b == I + 1
                ? [&] {
                    auto r = std::get<I>(rx).try_recv();
                    if (r.is_empty()) return false;
                    out.emplace(S::Kind::Received,
                                typename S::Variant(std::in_place_index<I + 1>, std::move(r)));
                    return true;
                  }()
                : false) ||
           ...);
  }
  return out;
}

template <class... T>
Selection<T...> select_impl(const TimePoint* deadline, Clock* clk, const CancellationToken& token,
                            broadcast::Receiver<T>&... rx) {
  constexpr std::size_t branches = sizeof...(T) + 1;
  const std::size_t start = select_start(branches);
  std::tuple<broadcast::Receiver<T>&...> refs(rx...);
  auto seq = std::index_sequence_for<T...>{};
  if (auto ready = select_poll(start, token, refs, seq)) return std::move(*ready);
  std::array<Waitable*, branches> sources{&token.state(), rx.waitable()...};
  std::optional<Selection<T...>> out;
  bool done = block_until(
      sources,
      [&] {
        out = select_poll(start, token, refs, seq);
        return out.has_value();
      },
      deadline, clk);
  if (!done) return Selection<T...>(Selection<T...>::Kind::TimedOut, {});
  return std::move(*out);
}

}  // namespace detail

// Waits until the token is cancelled or one of the receivers is ready.
template <class... T>
Selection<T...> select(const CancellationToken& token, broadcast::Receiver<T>&... rx) {
  return detail::select_impl(nullptr, nullptr, token, rx...);
}

// As select(), giving up after `timeout` on the installed clock.
template <class Rep, class Period, class... T>
Selection<T...> select_for(std::chrono::duration<Rep, Period> timeout, const CancellationToken& token,
                           broadcast::Receiver<T>&... rx) {
  auto clk = clock();
  const TimePoint deadline = saturating_add(clk->now(), timeout);
  return detail::select_impl(&deadline, clk.get(), token, rx...);
}

}  // namespace vornic::runtime
