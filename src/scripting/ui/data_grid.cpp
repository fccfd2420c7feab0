/*
 * Decodes the text of a row action, and reads or edits one row of a grid held as a JSON array.
 * Parsing never sees the grid, so a row number it accepts may lie past the end; edit_grid_cell and
 * grid_row each test it against the array before touching a row.
 */
#include "scripting/ui/data_grid.h"

#include <cmath>

#include "scripting/ui/js_convert.h"
#include "shell/outside_json.h"

namespace vornic::scripting {

using nlohmann::json;

namespace {

std::optional<std::size_t> row_index(const json& action) {
  auto it = action.find("rowIndex");
  if (it == action.end()) return std::nullopt;
  // Unsigned is tested first because the library counts unsigned numbers as integers too; one
  // above the signed range would turn negative in the next branch and be refused.
  if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    return n >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(n)) : std::nullopt;
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // 3.0 is row 3, while 2.5 and -1.0 are refused. Infinity equals its own floor, so only the
    // finiteness test stops it.
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
    // Past any real grid: the row is then simply not there.
    return d >= 1e18 ? SIZE_MAX : static_cast<std::size_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RowAction> parse_row_action(std::string_view text) {
  auto parsed = shell::parse_outside_json(text, text.size(), kUiValueMaxDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& action = *parsed;
  auto kind = action.find("action");
  if (kind == action.end() || !kind->is_string()) return std::nullopt;
  auto row = row_index(action);
  if (!row) return std::nullopt;
  RowAction out;
  const auto& name = kind->get_ref<const std::string&>();
  out.kind = name == "cell"     ? RowAction::Kind::Cell
             : name == "button" ? RowAction::Kind::Button
                                : RowAction::Kind::Other;
  out.row = *row;
  if (auto key = action.find("key"); key != action.end() && key->is_string()) out.column = key->get<std::string>();
  if (auto value = action.find("value"); value != action.end()) out.value = *value;
  return out;
}

bool edit_grid_cell(json& rows, std::size_t row, const std::string& column, const json& value) {
  // The range test must come before the indexing: on a mutable array the library's index operator
  // fills up with nulls to reach a missing row.
  if (!rows.is_array() || row >= rows.size() || !rows[row].is_object()) return false;
  rows[row][column] = value;
  return true;
}

json grid_row(const json* rows, std::size_t row) {
  if (rows == nullptr || !rows->is_array() || row >= rows->size()) return nullptr;
  return (*rows)[row];
}

}  // namespace vornic::scripting
