#pragma once
// The "notification" plugin: desktop notifications, and the web
// Notification API routed to them.
#include <chrono>
#include <memory>

#include "bridge/runtime.h"
#include "plugins/notification/notifier.h"

namespace velmora {

class NotificationPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "notification";
  // How long the notification service may take to answer before a call
  // fails: long enough for a service that is started on first use.
  static constexpr std::chrono::milliseconds answer_bound{5000};

  explicit NotificationPlugin(MakeNotifier make_notifier) : make_notifier_(std::move(make_notifier)) {}
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
  std::string page_script() const override;

 private:
  MakeNotifier make_notifier_;
  std::unique_ptr<Notifier> notifier_;
};

}  // namespace velmora
