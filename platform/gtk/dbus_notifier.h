#pragma once
// Desktop notifications through the session's notification service
// (libnotify over D-Bus). Every D-Bus round trip runs on one thread of its
// own, so neither the GTK main thread nor the shared workers ever wait on
// the bus.
#include "plugins/notification/notifier.h"

namespace velmora {

class DbusNotifier final : public Notifier {
 public:
  DbusNotifier(std::string app_name, std::chrono::milliseconds answer_bound);
  ~DbusNotifier() override;
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  void show(Notification notification, Done done) override;
  void check_service(Done done) override;

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

// A MakeNotifier for the notification plugin.
std::unique_ptr<Notifier> make_dbus_notifier(std::string app_name, std::chrono::milliseconds answer_bound);

}  // namespace velmora
