// Cost of the runtime's hot paths: a channel send from a producer (the keyboard hook
// sends from inside its hook procedure), a receive, a select turn and a task round trip.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks/channels.h"
#include "runtime/broadcast.h"
#include "runtime/select.h"
#include "runtime/task.h"

namespace {

using namespace vornic;

hooks::RawKeyEvent key(std::uint16_t vk) {
  return hooks::RawKeyEvent{vk, 0x1E, 0, 0, std::string("\\\\?\\HID#VID_046D&PID_C31C#7&2a3f&0&0000#{884b96c3}")};
}

// A producer's send while the channel exists but nobody listens: the message is dropped.
void BM_SendNoSubscriber(benchmark::State& state) {
  hooks::create_keyboard_channel();
  for (auto _ : state) benchmark::DoNotOptimize(hooks::send_keyboard(key(0x41)));
}
BENCHMARK(BM_SendNoSubscriber);

// Sends into a channel with N receivers that read nothing: the ring overwrites.
void BM_SendSubscribers(benchmark::State& state) {
  auto [tx, rx] = runtime::broadcast::channel<hooks::RawKeyEvent>(256);
  std::vector<runtime::broadcast::Receiver<hooks::RawKeyEvent>> more;
  for (int i = 1; i < state.range(0); ++i) more.push_back(tx.subscribe());
  auto ev = key(0x41);
  for (auto _ : state) benchmark::DoNotOptimize(tx.send(ev));
}
BENCHMARK(BM_SendSubscribers)->Arg(1)->Arg(4)->Arg(16);

// One send and one receive (the receive copies the message).
void BM_SendThenReceive(benchmark::State& state) {
  auto [tx, rx] = runtime::broadcast::channel<hooks::RawKeyEvent>(256);
  auto ev = key(0x41);
  for (auto _ : state) {
    tx.send(ev);
    auto r = rx.try_recv();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SendThenReceive);

// One select turn over a token and two receivers with a message ready.
void BM_SelectReady(benchmark::State& state) {
  auto [atx, arx] = runtime::broadcast::channel<int>(256);
  auto [btx, brx] = runtime::broadcast::channel<int>(256);
  runtime::CancellationToken token;
  for (auto _ : state) {
    atx.send(1);
    auto s = runtime::select(token, arx, brx);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SelectReady);

// Spawn a task and wait for it: the pool's round trip.
void BM_SpawnJoin(benchmark::State& state) {
  for (auto _ : state) {
    auto h = runtime::spawn([] { return 1; });
    benchmark::DoNotOptimize(h.join());
  }
}
BENCHMARK(BM_SpawnJoin);

// A blocked receiver woken by a send on another thread (the dispatcher's path).
void BM_CrossThreadWake(benchmark::State& state) {
  auto [tx, rx] = runtime::broadcast::channel<int>(256);
  auto [back_tx, back_rx] = runtime::broadcast::channel<int>(256);
  runtime::CancellationToken stop;
  auto echo = runtime::spawn([rx = std::move(rx), back_tx = back_tx, stop]() mutable {
    for (;;) {
      auto r = rx.recv(stop);
      if (!r.is_message()) return;
      back_tx.send(r.value());
    }
  });
  for (auto _ : state) {
    tx.send(1);
    benchmark::DoNotOptimize(back_rx.recv());
  }
  stop.cancel();
  echo.wait();
}
BENCHMARK(BM_CrossThreadWake);

// Reference for the two above: a bare mutex and condition-variable ping-pong between two
// threads, the floor any blocking hand-off on this machine pays.
void BM_ReferenceCondvarPingPong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;  // 1: the echo thread's turn, 0: ours, -1: stop
  std::thread echo([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return turn != 0; });
      if (turn < 0) return;
      turn = 0;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(m);
    turn = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return turn == 0; });
  }
  {
    std::lock_guard lock(m);
    turn = -1;
  }
  cv.notify_all();
  echo.join();
}
BENCHMARK(BM_ReferenceCondvarPingPong);

}  // namespace

BENCHMARK_MAIN();
