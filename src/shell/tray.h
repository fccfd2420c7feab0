// The tray icon and its menu.
#pragma once

#include "shell/context.h"

#include <optional>
#include <string>
#include <vector>

namespace vornic::shell {

struct MenuItem {
  std::string id;    // what the menu handler is given
  std::string text;  // what the user sees
  bool enabled = true;
  std::string accelerator;  // empty: none
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;  // Click and DoubleClick
  ButtonState state = ButtonState::Up;     // Click: Up is the release
  double x = 0, y = 0;                     // pointer position on screen

  static TrayIconEvent click(MouseButton b, ButtonState s) { return {Kind::Click, b, s}; }
};

// What the backend shows. The handlers stay with the application (TrayHandlers).
struct TrayConfig {
  std::string id;  // empty: the shell's default identifier
  std::vector<MenuItem> menu;
  std::optional<Icon> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool menu_on_left_click = true;  // the menu opens on a left click as well as a right one
};

}  // namespace vornic::shell
