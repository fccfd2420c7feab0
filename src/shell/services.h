// Desktop services behind the shell: notifications and dialogs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vornic::shell {

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> icon;  // icon name or path
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // {"png", "jpg"}
};

struct FileDialog {
  enum class Mode { OpenFile, OpenFiles, SaveFile, PickFolder };
  Mode mode = Mode::OpenFile;
  std::string title;
  std::string directory;  // start folder; empty: the backend's choice
  std::string file_name;  // suggested name (save)
  std::vector<FileFilter> filters;
};

}  // namespace vornic::shell
