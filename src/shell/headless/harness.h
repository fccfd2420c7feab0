// Runs an application on the headless backend in a background thread, which plays the main
// thread. For tests (and `make run` until the real window exists).
//
//   shell::Builder b;  b.invoke_handler(...).setup(...);
//   headless::Harness h(std::move(b));
//   h.start();
//   auto reply = h.backend().invoke("foo").get();   // {ok=false, "Command foo not found"}
//   h.backend().press_tray_item("quit");
//   EXPECT_EQ(h.join(), 0);
#pragma once

#include "shell/app.h"
#include "shell/headless/headless_backend.h"

#include <exception>
#include <optional>
#include <thread>

namespace vornic::shell::headless {

// A small context: identifier "org.quorvanel.test", one window "main", hidden and undecorated.
Context test_context();

class Harness {
 public:
  // Builds the application; a plug-in failing its init throws Panic with the error.
  explicit Harness(Builder builder, Context context = test_context());
  ~Harness();  // ends the loop (exit 0) if it still runs, joins, releases the application
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Starts the event loop on a background thread.
  void start();
  // Waits for the loop to end and returns the exit code; rethrows what ended it otherwise
  // (an unrecoverable failure such as a failed setup).
  int join();

  App& app() { return *app_; }
  HeadlessBackend& backend() { return *backend_; }

 private:
  std::optional<App> app_;
  HeadlessBackend* backend_ = nullptr;  // owned by the application
  std::thread thread_;
  int code_ = 0;
  std::exception_ptr failure_;
};

}  // namespace vornic::shell::headless
