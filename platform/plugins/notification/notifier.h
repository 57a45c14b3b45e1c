#pragma once
// Desktop notifications through the session's notification service
// (libnotify over D-Bus). Every D-Bus round trip runs on one thread of its
// own, so neither the GTK main thread nor the shared workers ever wait on
// the bus, and a missing or stuck service gives the caller a clear error
// within a bounded time instead of a promise that hangs.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace velmora {

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> icon;  // a theme icon name or a file path/URI
};

class Notifier {
 public:
  using Done = std::move_only_function<void(Result<void>)>;

  // `app_name` is how the notification service names the sender;
  // `answer_bound` is how long the service may take to answer a probe.
  Notifier(std::string app_name, std::chrono::milliseconds answer_bound);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Both return at once; `done` runs later on the notifier thread. Work
  // still queued when the Notifier goes is dropped without calling `done`.
  void show(Notification notification, Done done);
  // Whether a notification service answers on the session bus.
  void check_service(Done done);

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace velmora
