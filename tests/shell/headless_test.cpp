#include "shell/headless/harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vornic::shell::headless {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Reply not_found(const std::string& name) { return Reply::failure(Json("Command " + name + " not found")); }

TEST(Headless, FirstTurnCreatesMainThenRunsSetupOnceBeforeAnyCommand) {
  std::vector<std::string> order;
  int setups = 0;
  Builder b;
  b.setup([&](App& app) -> Status {
     ++setups;
     order.push_back(app.get_window("main") ? "setup saw main" : "setup saw no main");
     return {};
   }).invoke_handler([&](Invocation& call) {
    order.push_back("command " + call.command);
    if (call.command != "known") return false;
    call.responder.resolve(Json(42));
    return true;
  });
  Harness h(std::move(b));
  // Queued before the loop starts: still handled only after setup.
  auto foo = h.backend().invoke("foo");
  auto known = h.backend().invoke("known");
  h.start();
  EXPECT_EQ(foo.get(), not_found("foo"));
  EXPECT_EQ(known.get(), Reply::success(Json(42)));
  ASSERT_TRUE(h.backend().sync());
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"setup saw main", "command foo", "command known"}));
  auto main = h.backend().window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->status.visible);
  EXPECT_FALSE(main->config.decorations);
  h.app().exit(3);
  EXPECT_EQ(h.join(), 3);
}

TEST(Headless, UnhandledNamesAreAnsweredNotFoundWithTheNameAsSent) {
  Builder b;
  b.invoke_handler([](Invocation& call) {
    if (call.command != "send_key") return false;
    call.responder.resolve(nullptr);
    return true;
  });
  Harness h(std::move(b));
  h.start();
  for (std::string name : {"Send_key", "send_key ", "send_ke", "", "foo"})
    EXPECT_EQ(h.backend().invoke(name).get(), not_found(name)) << '"' << name << '"';
  EXPECT_EQ(h.backend().invoke("send_key").get(), Reply::success(nullptr));
}

TEST(Headless, WithoutADispatcherEveryCallIsNotFound) {
  Harness h{Builder{}};
  h.start();
  EXPECT_EQ(h.backend().invoke("get_close_to_tray").get(), not_found("get_close_to_tray"));
}

TEST(Headless, ACallTakenToAnotherThreadIsAnsweredFromThere) {
  std::vector<std::thread> workers;
  std::atomic<bool> answered_on_main{true};
  Builder b;
  b.invoke_handler([&](Invocation& call) {
    // As an asynchronous command: the call moves into a task, the handler returns at once.
    workers.emplace_back([call = std::move(call), &answered_on_main] {
      answered_on_main = call.app.on_main_thread();
      call.responder.resolve(Json{{"from", "worker"}});
    });
    return true;
  });
  Harness h(std::move(b));
  h.start();
  auto reply = h.backend().invoke("run_script").get();
  EXPECT_EQ(reply, Reply::success(Json{{"from", "worker"}}));
  EXPECT_FALSE(answered_on_main);
  ASSERT_TRUE(h.backend().sync());  // `workers` is only touched on the main thread
  for (auto& w : workers) w.join();
}

TEST(Headless, ACallIsAnsweredOnceEvenWhenTheDispatcherAnswersTwiceOrSaysUnhandled) {
  Builder b;
  b.invoke_handler([](Invocation& call) {
    EXPECT_TRUE(call.responder.resolve(Json(1)));
    EXPECT_FALSE(call.responder.reject(Json("second")));
    return call.command == "handled";
  });
  Harness h(std::move(b));
  h.start();
  // Answered already: the shell's not-found answer is refused too.
  EXPECT_EQ(h.backend().invoke("handled").get(), Reply::success(Json(1)));
  EXPECT_EQ(h.backend().invoke("other").get(), Reply::success(Json(1)));
}

TEST(Headless, ACallDroppedUnansweredStillSettles) {
  Builder b;
  b.invoke_handler([](Invocation&) { return true; });  // forgets to answer
  Harness h(std::move(b));
  h.start();
  EXPECT_EQ(h.backend().invoke("stop_macro").get(),
            Reply::failure(Json("Command stop_macro was dropped without an answer")));
}

TEST(Headless, TheCallCarriesPayloadAndCallingWindow) {
  struct Seen {
    std::string window;
    bool is_json;
    Json json;
    Bytes bytes;
  };
  std::vector<Seen> seen;
  Builder b;
  b.invoke_handler([&](Invocation& call) {
    seen.push_back({call.window, call.payload.is_json(), call.payload.json(), call.payload.bytes()});
    call.responder.resolve(nullptr);
    return true;
  });
  Harness h(std::move(b));
  h.start();
  h.backend().invoke("a", Json{{"vk", 65}}).get();
  h.backend().invoke("b", Bytes{1, 2, 3}, "other").get();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].window, "main");
  EXPECT_TRUE(seen[0].is_json);
  EXPECT_EQ(seen[0].json, (Json{{"vk", 65}}));
  EXPECT_EQ(seen[1].window, "other");
  EXPECT_FALSE(seen[1].is_json);
  EXPECT_TRUE(seen[1].json.is_null());
  EXPECT_EQ(seen[1].bytes, (Bytes{1, 2, 3}));
}

TEST(Headless, SetupFailuresEndTheApplicationWithTheirText) {
  struct Case {
    const char* name;
    bool fail_window;
    std::string expected;
  };
  for (const Case& c :
       {Case{"setup error", false, "Failed to setup app: error encountered during setup hook: Main window not found"},
        Case{"window creation", true, "Failed to setup app: no display"}}) {
    SCOPED_TRACE(c.name);
    int setups = 0;
    std::atomic<int> commands{0};
    Builder b;
    b.setup([&](App&) -> Status {
       ++setups;
       return err("Main window not found");
     }).invoke_handler([&](Invocation&) {
      ++commands;
      return false;
    });
    Harness h(std::move(b));
    if (c.fail_window) h.backend().fail_window_creation("no display");
    auto call = h.backend().invoke("foo");
    h.start();
    try {
      h.join();
      ADD_FAILURE() << "the loop ended normally";
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), c.expected);
    }
    EXPECT_EQ(setups, c.fail_window ? 0 : 1);
    EXPECT_EQ(commands, 0);
    EXPECT_THROW(call.get(), std::future_error);  // never handled
  }
}

TEST(Headless, EmittedEventsAreRecordedInOrderWithTheirPayloadText) {
  Builder b;
  b.setup([](App& app) -> Status {
    WindowConfig second;
    second.label = "second";
    if (auto s = app.backend().create_window(second); !s) return s;
    (void)app.emit("running-scripts-changed", Json::array());
    (void)app.emit_to("main", "panic-stop-triggered", nullptr);
    (void)app.emit_to("nowhere", "lost", 1);
    (void)app.get_window("second")->emit("macro-state-changed", Json{{"id", "x"}, {"running", true}});
    // Invalid UTF-8 in a payload (e.g. a program path) does not stop the event.
    (void)app.emit("focus-changed", Json(std::string("C:\\bad\xff.exe")));
    return {};
  });
  Harness h(std::move(b));
  h.start();
  ASSERT_TRUE(h.backend().sync());
  EXPECT_THAT(h.backend().events(),
              ElementsAre(EmittedEvent{"", "running-scripts-changed", "[]"},
                          EmittedEvent{"main", "panic-stop-triggered", "null"},
                          EmittedEvent{"second", "macro-state-changed", R"({"id":"x","running":true})"},
                          EmittedEvent{"", "focus-changed", "\"C:\\\\bad\xEF\xBF\xBD.exe\""}));
  EXPECT_TRUE(h.backend().wait_for_event("focus-changed"));
}

TEST(Headless, WindowOperationsChangeTheWindowState) {
  Harness h{Builder{}};
  h.start();
  ASSERT_TRUE(h.backend().sync());
  auto w = *h.app().get_window("main");
  auto status = [&] { return h.backend().window("main")->status; };

  ASSERT_TRUE(w.show());
  ASSERT_TRUE(w.set_focus());
  EXPECT_TRUE(status().visible);
  EXPECT_TRUE(*w.is_visible());
  EXPECT_TRUE(*w.is_focused());

  ASSERT_TRUE(w.minimize());
  EXPECT_TRUE(*w.is_minimized());
  EXPECT_FALSE(status().focused);
  ASSERT_TRUE(w.unminimize());
  EXPECT_FALSE(*w.is_minimized());

  ASSERT_TRUE(w.maximize());
  EXPECT_TRUE(*w.is_maximized());
  ASSERT_TRUE(w.unmaximize());
  EXPECT_FALSE(*w.is_maximized());

  ASSERT_TRUE(w.set_background_color(Rgba{18, 18, 20, 255}));
  ASSERT_TRUE(w.set_webview_background_color(Rgba::from_u32(0xFFFCFAF9)));
  EXPECT_EQ(h.backend().window("main")->window_background, (Rgba{18, 18, 20, 255}));
  EXPECT_EQ(h.backend().window("main")->webview_background, (Rgba{249, 250, 252, 255}));

  ASSERT_TRUE(w.hide());
  EXPECT_FALSE(*w.is_visible());
  EXPECT_TRUE(w.native_handle().ok());

  EXPECT_THAT(h.backend().window_log(),
              ElementsAre("main:create", "main:show", "main:focus", "main:minimize", "main:unminimize", "main:maximize",
                          "main:unmaximize", "main:background", "main:webview-background", "main:hide"));
}

TEST(Headless, RestoreAndToggleMaximize) {
  struct Case {
    const char* name;
    std::vector<WindowRequest> before;
    bool visible, minimized, maximized;  // after restore
  };
  for (const Case& c : {
           Case{"hidden", {WindowRequest::Hide}, true, false, false},
           Case{"minimized", {WindowRequest::Minimize}, true, false, false},
           Case{"maximized", {WindowRequest::Maximize}, true, false, false},
           // Out of the minimised state first, back to how it was before (maximised).
           Case{"minimized from maximized", {WindowRequest::Maximize, WindowRequest::Minimize}, true, false, true},
       }) {
    SCOPED_TRACE(c.name);
    Harness h{Builder{}};
    h.start();
    ASSERT_TRUE(h.backend().sync());
    auto w = *h.app().get_window("main");
    ASSERT_TRUE(w.show());
    for (auto r : c.before) ASSERT_TRUE(h.backend().window_request("main", r));
    ASSERT_TRUE(w.restore());
    auto s = h.backend().window("main")->status;
    EXPECT_EQ(s.visible, c.visible);
    EXPECT_EQ(s.minimized, c.minimized);
    EXPECT_EQ(s.maximized, c.maximized);
  }
  Harness h{Builder{}};
  h.start();
  ASSERT_TRUE(h.backend().sync());
  auto w = *h.app().get_window("main");
  ASSERT_TRUE(w.toggle_maximize());
  EXPECT_TRUE(*w.is_maximized());
  ASSERT_TRUE(w.toggle_maximize());
  EXPECT_FALSE(*w.is_maximized());
}

TEST(Headless, OperationsOnAMissingWindowFailNamingIt) {
  Harness h{Builder{}};
  h.start();
  ASSERT_TRUE(h.backend().sync());
  EXPECT_FALSE(h.app().get_window("other"));
  Window gone = *h.app().get_window("main");
  ASSERT_TRUE(gone.destroy());
  EXPECT_EQ(gone.show().error(), "window main not found");
  EXPECT_EQ(gone.is_maximized().error(), "window main not found");
  EXPECT_EQ(gone.native_handle().error(), "window main not found");
  EXPECT_EQ(gone.set_background_color({}).error(), "window main not found");
  EXPECT_EQ(gone.restore().error(), "window main not found");
  EXPECT_EQ(gone.toggle_maximize().error(), "window main not found");
}

TEST(Headless, NativeHandleFailuresReachTheCaller) {
  Harness h{Builder{}};
  h.backend().set_native_handle([](const std::string&) -> Result<std::uintptr_t> { return err("no HWND"); });
  h.start();
  ASSERT_TRUE(h.backend().sync());
  EXPECT_EQ(h.app().get_window("main")->native_handle().error(), "no HWND");
}

TEST(Headless, ACloseRequestGoesThroughTheWindowEventHandler) {
  for (bool prevent : {true, false}) {
    SCOPED_TRACE(prevent ? "prevented" : "allowed");
    std::vector<WindowEventKind> seen;
    Builder b;
    b.on_window_event([&](const Window& w, WindowEvent& e) {
      EXPECT_EQ(w.label(), "main");
      seen.push_back(e.kind);
      if (e.kind == WindowEventKind::CloseRequested && prevent) {
        e.prevent_close();
        (void)w.hide();
      }
    });
    Harness h(std::move(b));
    h.start();
    EXPECT_EQ(h.backend().request_close("main").get(), !prevent);
    if (prevent) {
      EXPECT_THAT(seen, ElementsAre(WindowEventKind::CloseRequested));
      ASSERT_TRUE(h.backend().window("main"));
      EXPECT_FALSE(h.backend().window("main")->status.visible);
      EXPECT_TRUE(h.backend().sync());  // still running
    } else {
      // The last window went: the application ends as after its last window closed.
      EXPECT_THAT(seen, ElementsAre(WindowEventKind::CloseRequested, WindowEventKind::Destroyed));
      EXPECT_FALSE(h.backend().window("main"));
      EXPECT_EQ(h.join(), 0);
    }
  }
}

TEST(Headless, WindowCloseIsARequestToo) {
  int requests = 0;
  Builder b;
  b.on_window_event([&](const Window&, WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested) ++requests;
  });
  Harness h(std::move(b));
  h.start();
  ASSERT_TRUE(h.backend().sync());
  ASSERT_TRUE(h.app().get_window("main")->close());
  EXPECT_EQ(h.join(), 0);
  EXPECT_EQ(requests, 1);
}

TEST(Headless, TrayItemsAndIconEventsReachTheirHandlers) {
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
  Builder b;
  b.setup([&](App& app) -> Status {
    TrayConfig tray;
    tray.menu = {{"show", "Show Window"}, {"quit", "Quit Quorvanel"}};
    return app.create_tray(tray, {[&](App&, const MenuEvent& e) { menu.push_back(e.id); },
                                  [&](App&, const TrayIconEvent& e) { icon.push_back(e); }});
  });
  Harness h(std::move(b));
  h.start();
  h.backend().press_tray_item("show");
  h.backend().press_tray_item("unknown");
  h.backend().click_tray_icon(MouseButton::Left);
  h.backend().tray_icon_event({TrayIconEvent::Kind::Enter});
  ASSERT_TRUE(h.backend().sync());
  auto tray = h.backend().tray();
  ASSERT_TRUE(tray);
  EXPECT_THAT(tray->menu, ElementsAre(MenuItem{"show", "Show Window"}, MenuItem{"quit", "Quit Quorvanel"}));
  EXPECT_TRUE(tray->menu_on_left_click);
  EXPECT_THAT(menu, ElementsAre("show", "unknown"));
  ASSERT_EQ(icon.size(), 3u);
  EXPECT_EQ(icon[0].state, ButtonState::Down);
  EXPECT_EQ(icon[1].state, ButtonState::Up);
  EXPECT_EQ(icon[1].button, MouseButton::Left);
  EXPECT_EQ(icon[2].kind, TrayIconEvent::Kind::Enter);
}

TEST(Headless, ATrayThatCannotBeBuiltFailsSetup) {
  Builder b;
  b.setup([](App& app) -> Status { return app.create_tray({}, {}); });
  Harness h(std::move(b));
  h.backend().fail_tray("no tray host");
  h.start();
  EXPECT_THROW(h.join(), Panic);
}

TEST(Headless, ASecondStartHandsItsArgumentsToTheRunningInstance) {
  std::vector<std::pair<std::vector<std::string>, std::string>> starts;
  Builder b;
  b.plugin(single_instance_plugin(
      [&](App&, const std::vector<std::string>& args, const std::string& cwd) { starts.emplace_back(args, cwd); }));
  Harness h(std::move(b));
  h.start();
  h.backend().second_instance({"quorvanel", "--x"}, "/home/u");
  ASSERT_TRUE(h.backend().sync());
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_THAT(starts[0].first, ElementsAre("quorvanel", "--x"));
  EXPECT_EQ(starts[0].second, "/home/u");
}

TEST(Headless, ASecondInstanceEndsWithoutBuildingWindowsOrRunningSetup) {
  int setups = 0;
  Builder b;
  b.plugin(single_instance_plugin(nullptr))
      .setup([&](App&) -> Status {
        ++setups;
        return {};
      })
      .command_line({"quorvanel", "--minimized"}, "/tmp");
  Harness h(std::move(b));
  h.backend().set_other_instance_running(true);
  h.start();
  EXPECT_EQ(h.join(), 0);
  EXPECT_EQ(setups, 0);
  EXPECT_FALSE(h.backend().window("main"));
  ASSERT_EQ(h.backend().forwarded_starts().size(), 1u);
  EXPECT_THAT(h.backend().forwarded_starts()[0].args, ElementsAre("quorvanel", "--minimized"));
  EXPECT_EQ(h.backend().forwarded_starts()[0].cwd, "/tmp");
}

TEST(Headless, WithoutTheSingleInstancePluginNothingIsClaimed) {
  Harness h{Builder{}};
  h.backend().set_other_instance_running(true);
  h.start();
  EXPECT_TRUE(h.backend().sync());
  EXPECT_TRUE(h.backend().forwarded_starts().empty());
}

TEST(Headless, ExitAndRestartEndTheLoop) {
  {
    Harness h{Builder{}};
    h.start();
    h.app().exit(0);
    EXPECT_EQ(h.join(), 0);
    EXPECT_FALSE(h.backend().restart_requested());
  }
  {
    Harness h{Builder{}};
    h.start();
    h.app().restart();
    EXPECT_EQ(h.join(), 0);
    EXPECT_TRUE(h.backend().restart_requested());
  }
  {
    // The first exit request wins.
    Harness h{Builder{}};
    h.start();
    h.app().exit(7);
    h.app().exit(1);
    EXPECT_EQ(h.join(), 7);
    EXPECT_EQ(h.backend().exit_code(), 7);
  }
}

TEST(Headless, WorkPostedToTheMainThreadRunsThereInOrder) {
  Harness h{Builder{}};
  h.start();
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  std::thread other([&] {
    for (int i = 0; i < 3; ++i)
      h.app().run_on_main_thread([&, i] {
        all_on_main = all_on_main && h.app().on_main_thread();
        order.push_back(i);
      });
  });
  other.join();
  ASSERT_TRUE(h.backend().sync());
  EXPECT_THAT(order, ElementsAre(0, 1, 2));
  EXPECT_TRUE(all_on_main);
  EXPECT_FALSE(h.app().on_main_thread());
}

TEST(Headless, ServicesAreRecorded) {
  Harness h{Builder{}};
  h.backend().answer_message_dialogs(false);
  h.backend().answer_file_dialogs(std::vector<std::string>{"/tmp/a.png"});
  h.start();
  std::optional<bool> confirmed;
  std::optional<std::vector<std::string>> picked;
  ASSERT_TRUE(h.app().open("https://example.com/docs"));
  ASSERT_TRUE(h.app().notify({"Script", "done"}));
  h.app().message_dialog({"Quit?", "Really?", MessageKind::Warning, MessageButtons::YesNo},
                         [&](bool yes) { confirmed = yes; });
  h.app().file_dialog({}, [&](std::optional<std::vector<std::string>> p) { picked = p; });
  ASSERT_TRUE(h.backend().sync());
  EXPECT_THAT(h.backend().opened(), ElementsAre("https://example.com/docs"));
  ASSERT_EQ(h.backend().notifications().size(), 1u);
  EXPECT_EQ(h.backend().notifications()[0].body, "done");
  EXPECT_EQ(confirmed, false);
  ASSERT_TRUE(picked);
  EXPECT_THAT(*picked, ElementsAre("/tmp/a.png"));
}

TEST(Headless, PluginsInitInRegistrationOrderAndAFailureStopsTheBuild) {
  struct Recording : Plugin {
    Recording(std::string n, std::vector<std::string>* log, bool fail) : n_(std::move(n)), log_(log), fail_(fail) {}
    std::string name() const override { return n_; }
    Status init(App&) override {
      log_->push_back(n_);
      if (fail_) return err("refused");
      return {};
    }
    std::string n_;
    std::vector<std::string>* log_;
    bool fail_;
  };
  std::vector<std::string> log;
  {
    Builder b;
    b.plugin(single_instance_plugin(nullptr))
        .plugin(dialog_plugin())
        .plugin(opener_plugin())
        .plugin(std::make_unique<Recording>("updater", &log, false))
        .plugin(process_plugin())
        .plugin(notification_plugin());
    Harness h(std::move(b));
    EXPECT_THAT(h.app().plugin_names(),
                ElementsAre("single-instance", "dialog", "opener", "updater", "process", "notification"));
    EXPECT_THAT(log, ElementsAre("updater"));
    EXPECT_TRUE(h.app().plugin<Recording>());
    // At run time: an init failure leaves the plug-in out.
    EXPECT_EQ(h.app().add_plugin(std::make_unique<Recording>("late", &log, true)).error(), "refused");
    EXPECT_EQ(h.app().plugin_names().size(), 6u);
  }
  Builder b;
  b.plugin(std::make_unique<Recording>("bad", &log, true));
  try {
    Harness h(std::move(b));
    ADD_FAILURE() << "built";
  } catch (const Panic& p) {
    EXPECT_THAT(p.what(), HasSubstr("plugin bad: refused"));
  }
}

}  // namespace
}  // namespace vornic::shell::headless
