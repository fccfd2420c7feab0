// Desktop notifications of the running application on Linux: the freedesktop notification
// service (org.freedesktop.Notifications, the one every desktop's notification daemon
// offers) on the session bus, spoken to through GIO's D-Bus client.
//
// A call waits for the service's answer, never longer than its time limit, so a refusal
// and a missing service are told apart from a notification that was shown. It may be made
// from any thread; it needs no main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace vornic::platform::linux {

struct DesktopNotification {
  std::string app_name;  // who the desktop says it is from
  std::string title;
  std::string body;  // plain text: shown as given, also by services that read markup
  std::string icon;  // an icon name or a file's path; empty for none
};

struct NotificationBus {
  // A D-Bus address ("unix:path=..."); empty: the user's session bus.
  std::string address;
  std::chrono::milliseconds time_limit{std::chrono::seconds(5)};
};

// The service's id for the notification shown, or why it was not shown: "no notification
// service is running on the session bus", "the notification service refused: ...", or the
// bus's own failure text.
Result<std::uint32_t> show_desktop_notification(const DesktopNotification& notification,
                                                const NotificationBus& bus = {});

}  // namespace vornic::platform::linux
