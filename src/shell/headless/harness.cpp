#include "shell/headless/harness.h"

namespace vornic::shell::headless {

Context test_context() {
  Context c;
  c.identifier = "org.quorvanel.test";
  c.product_name = "Quorvanel";
  c.version = "3.3.13";
  WindowConfig main;
  main.label = "main";
  main.title = "Quorvanel";
  main.width = 1100;
  main.height = 700;
  main.visible = false;
  main.decorations = false;
  c.windows.push_back(main);
  return c;
}

Harness::Harness(Builder builder, Context context) {
  auto backend = std::make_unique<HeadlessBackend>();
  backend_ = backend.get();
  auto app = builder.build(std::move(context), std::move(backend));
  if (!app) throw Panic(app.error());
  app_.emplace(std::move(app).value());
}

Harness::~Harness() {
  if (thread_.joinable()) {
    backend_->exit(0);
    thread_.join();
  }
  if (app_) app_->release();
}

void Harness::start() {
  thread_ = std::thread([this] {
    try {
      code_ = app_->run();
    } catch (...) {
      failure_ = std::current_exception();
    }
  });
}

int Harness::join() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return code_;
}

}  // namespace vornic::shell::headless
