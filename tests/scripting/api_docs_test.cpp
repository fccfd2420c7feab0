// The declaration text the script editor checks scripts against.
#include "scripting/api_docs.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace vornic::scripting {
namespace {

TEST(ApiDocs, DocCommentsOneLineBlockOrNothing) {
  struct Case {
    const char* text;
    int level;
    const char* out;
  };
  const Case cases[] = {
      {"", 1, ""},
      {"One line.", 0, "/** One line. */\n"},
      {"One line.\n", 1, "  /** One line. */\n"},
      {"First\r\nsecond", 1, "  /**\n   * First\n   * second\n   */\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_doc_comment(out, c.text, c.level);
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(ApiDocs, AModuleWithTypesMethodsAndItsConstant) {
  ApiModuleDoc module;
  module.name = "Demo";
  ApiTypeDoc options{"DemoOptions", "Options of a demo.", {}};
  options = std::move(options).field("plain", "number", "").optional_field("tagged", "string", "A tag.");
  module.types = {options};

  auto full = ApiMethodDoc("Run")
                  .param("keys", "string", "Keys to press.")
                  .param("count", "number", "")
                  .optional_param("options", "DemoOptions", "How.");
  full.description = "Runs it.\r\n\r\nTwice.\n";
  full.remarks = "Careful.";
  full.examples = {"Demo.Run('a');\n\nDemo.Run('b');", "Demo.Run('c');"};
  full.returns = "boolean";
  full.returns_description = "Whether it ran.";
  full.type_params = "<T>";
  ApiMethodDoc bare("Stop");  // nothing to say: the signature alone
  auto silent_params = ApiMethodDoc("Wait").param("ms", "number", "");
  module.methods = {full, bare, silent_params};

  ApiModuleDoc fixed;
  fixed.name = "Fixed";
  fixed.methods = {bare};  // not printed: the fixed text stands for the module
  fixed.raw_declarations = "declare const Fixed: unknown;";

  EXPECT_EQ(render_api_declarations({module, fixed}),
            "/** Options of a demo. */\n"
            "interface DemoOptions {\n"
            "  plain: number;\n"
            "  /** A tag. */\n"
            "  tagged?: string;\n"
            "}\n"
            "\n"
            "interface DemoAPI {\n"
            "  /**\n"
            "   * Runs it.\n"
            "   * \n"
            "   * Twice.\n"
            "   *\n"
            "   * @remarks\n"
            "   * Careful.\n"
            "   *\n"
            "   * @example\n"
            "   * Demo.Run('a');\n"
            "   * \n"
            "   * Demo.Run('b');\n"
            "   *\n"
            "   * @example\n"
            "   * Demo.Run('c');\n"
            "   * @param keys - Keys to press.\n"
            "   * @param options - How.\n"
            "   * @returns Whether it ran.\n"
            "   */\n"
            "  Run<T>(keys: string, count: number, options?: DemoOptions): boolean;\n"
            "  Stop(): void;\n"
            "  Wait(ms: number): void;\n"
            "}\n"
            "\n"
            "declare const Demo: DemoAPI;\n"
            "\n"
            "declare const Fixed: unknown;\n"
            "\n");
}

TEST(ApiDocs, TheWholeTextStartsWithSystemAndDeclaresEveryGlobal) {
  const std::string& text = api_type_definitions();
  EXPECT_TRUE(text.starts_with(
      "interface SystemAPI {\n"
      "  /**\n"
      "   * Blocks the script thread for the specified duration.\n"
      "   *\n"
      "   * @remarks\n"
      "   * Hotkey, hotstring, and window-activation callbacks continue to fire during sleep \u2014 the event loop "
      "remains active on the blocking thread.\n"
      "   *\n"
      "   * @example\n"
      "   * System.Sleep(500); // pause for half a second\n"
      "   * @param ms - Duration to sleep in milliseconds.\n"
      "   */\n"
      "  Sleep(ms: number): void;\n"))
      << text.substr(0, 600);
  EXPECT_NE(text.find("}\n\ndeclare const System: SystemAPI;\n\n"), std::string::npos);
  // In the editor's order, System before Console; HID declared with both its interfaces.
  std::size_t at = 0;
  for (const char* name : {"System", "Console", "Keyboard", "Mouse", "HID", "Hotkey", "Hotstring", "Window", "Screen",
                           "Storage", "HTTP", "UI", "Notifications"}) {
    const auto found = text.find(std::string("declare const ") + name + ":", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_NE(text.find("interface HidDeviceInfo {\n  path: string;\n  product_name: string;\n  usage_page: number;\n"
                      "  usage: number;\n}\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("interface HidEvent {"), std::string::npos);
  EXPECT_NE(text.find("  OnRawEvent(callback: (event: HidEvent) => void): void;\n"), std::string::npos);
  EXPECT_NE(text.find("  Log(message: string): void;\n"), std::string::npos);
}

TEST(ApiDocs, TheTextIsMadeOnceForConcurrentFirstRequests) {
  std::vector<std::future<const std::string*>> askers;
  for (int i = 0; i < 4; ++i) askers.push_back(std::async(std::launch::async, [] { return &api_type_definitions(); }));
  const std::string* first = askers[0].get();
  for (std::size_t i = 1; i < askers.size(); ++i) EXPECT_EQ(askers[i].get(), first);
  EXPECT_EQ(*first, build_api_type_definitions());
}

}  // namespace
}  // namespace vornic::scripting
