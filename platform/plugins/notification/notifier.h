#pragma once
// Desktop notifications as the notification plugin needs them; the backend
// supplies the notifier. A missing or stuck notification service gives the
// caller a clear error within a bounded time, never a promise that hangs.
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

  virtual ~Notifier() = default;
  // Both return at once; `done` runs later on a thread of the notifier's
  // own. Work still queued when the Notifier goes is dropped without
  // calling `done`.
  virtual void show(Notification notification, Done done) = 0;
  // Whether a notification service is there to show anything.
  virtual void check_service(Done done) = 0;
};

// `app_name` is how the notification service names the sender;
// `answer_bound` is how long the service may take to answer.
using MakeNotifier = std::function<std::unique_ptr<Notifier>(std::string app_name,
                                                             std::chrono::milliseconds answer_bound)>;

}  // namespace velmora
