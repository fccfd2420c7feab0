// The data grid's row actions: what the interface sends when the user ticks a cell or
// presses a row's button, and the cell edit it makes in the grid's rows.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vornic::scripting {

struct RowAction {
  enum class Kind { Cell, Button, Other };
  Kind kind = Kind::Other;
  std::size_t row = 0;
  std::string column;    // "" when the action names none
  nlohmann::json value;  // the cell's new value; null when absent
};

// None for text that is not a JSON object with a text `action`, and for a `rowIndex`
// that is absent, negative, fractional or not a number (acting on row 0 instead would
// edit a row the user never touched).
std::optional<RowAction> parse_row_action(std::string_view text);

// Sets member `column` of row `row` to `value` when `rows` is an array holding an object
// there; false when nothing changed.
bool edit_grid_cell(nlohmann::json& rows, std::size_t row, const std::string& column, const nlohmann::json& value);

// A copy of row `row`, null when there is none.
nlohmann::json grid_row(const nlohmann::json* rows, std::size_t row);

}  // namespace vornic::scripting
