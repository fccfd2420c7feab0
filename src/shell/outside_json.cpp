#include "shell/outside_json.h"

#include <fmt/format.h>

#include <vector>

namespace vornic::shell {

using nlohmann::json;

namespace {

// The library's own tree builder, stopping the parse as soon as the nesting goes too deep.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  BoundedBuilder(json& out, std::size_t max_depth) : Base(out, false), max_depth_(max_depth) {}

  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return Base::parse_error(position, token, e);
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

std::string too_deep_text(std::size_t max_depth) { return fmt::format("nested deeper than {} levels", max_depth); }

Result<json> parse_outside_json(std::string_view text, std::size_t max_bytes, std::size_t max_depth) {
  if (text.size() > max_bytes)
    return err(fmt::format("{} bytes is over the limit of {} bytes", text.size(), max_bytes));
  json out;
  BoundedBuilder builder(out, max_depth);
  const bool parsed = json::sax_parse(text, &builder, json::input_format_t::json, true);
  if (builder.too_deep()) return err(too_deep_text(max_depth));
  if (!parsed || builder.is_errored() || out.is_discarded())
    return err("invalid JSON: " + (builder.error().empty() ? std::string("incomplete text") : builder.error()));
  return out;
}

bool json_depth_within(const json& value, std::size_t max_depth) {
  // Each entry: a container and its depth.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, value.is_structured() ? 1u : 0u}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > max_depth) return false;
    if (!node->is_structured()) continue;
    for (const json& child : *node)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace vornic::shell
