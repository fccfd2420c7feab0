// The interface writes each macro step as the list of its fields (tests/data: the macros of
// the shared table, and the text its sync writes of them, which its own tests check). The
// core must take from that text exactly the records it takes from the objects.
#include <simdjson.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "records/fast_read.h"
#include "records/profile.h"

namespace vornic::records {
namespace {

using json = nlohmann::json;

std::string table(const std::string& name) {
  std::ifstream in(std::string(QV_TESTS_DIR) + "/data/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MacroText, TheSyncsTextReadsAsTheObjects) {
  json objects = json::object();
  for (const json& macro : json::parse(table("macro_steps.json"))) objects[macro.at("id").get<std::string>()] = macro;
  const std::string written = table("macro_steps.written.json");
  ASSERT_FALSE(written.empty()) << "tests/data/macro_steps.written.json is missing";
  const std::string objects_text = objects.dump();

  auto from_objects = read_macros(objects);
  ASSERT_TRUE(from_objects.ok()) << from_objects.error();
  ASSERT_EQ(from_objects->size(), objects.size());
  auto from_written = read_macros(json::parse(written).at("macros"));
  ASSERT_TRUE(from_written.ok()) << from_written.error();
  EXPECT_EQ(*from_written, *from_objects);

  // And by the fast reader, which the bridge's pushes take.
  simdjson::dom::parser parser;
  auto fast_written = fast::read_macros(parser.parse(written).value()["macros"].value());
  ASSERT_TRUE(fast_written.ok()) << fast_written.error();
  EXPECT_EQ(*fast_written, *from_objects);
  auto fast_objects = fast::read_macros(parser.parse(objects_text).value());
  ASSERT_TRUE(fast_objects.ok()) << fast_objects.error();
  EXPECT_EQ(*fast_objects, *from_objects);
}

}  // namespace
}  // namespace vornic::records
