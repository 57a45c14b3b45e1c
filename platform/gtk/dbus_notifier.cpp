#include "gtk/dbus_notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <atomic>
#include <memory>

#include "core/task_queue.h"
#include "gtk/gobject_ptr.h"

namespace velmora {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

std::string unavailable(const std::string& why) { return "notifications are not available: " + why; }

// libnotify waits up to the D-Bus default of 25 seconds for every answer and
// offers no way to shorten that, so the service is first asked, with our own
// deadline, whether it is there at all. Once it has answered, libnotify's
// own call returns promptly.
Result<void> probe_service(std::chrono::milliseconds bound) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(unavailable(std::string("the session bus cannot be reached: ") + error->message));
  g_autoptr(GVariant) info = g_dbus_connection_call_sync(
      bus, service_name, service_path, service_name, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(bound.count()), nullptr, &error);
  if (info) return {};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return fail(unavailable("the notification service did not answer within " + std::to_string(bound.count()) +
                            " ms"));
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return fail(unavailable("no notification service is running in this desktop session"));
  g_dbus_error_strip_remote_error(error);
  return fail(unavailable(std::string("the notification service failed: ") + error->message));
}

Result<void> show_now(const std::string& app_name, const Notification& n) {
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return fail(unavailable("libnotify could not start"));
  auto notification = adopt(notify_notification_new(n.title.c_str(), n.body.empty() ? nullptr : n.body.c_str(),
                                                    n.icon ? n.icon->c_str() : nullptr));
  g_autoptr(GError) error = nullptr;
  if (!notify_notification_show(notification.get(), &error)) {
    g_dbus_error_strip_remote_error(error);
    return fail(std::string("the notification could not be shown: ") + error->message);
  }
  return {};
}

}  // namespace

// libnotify's D-Bus proxy delivers its signals to the context that was
// thread-default when it was made. Every job runs with the notifier's own
// context pushed and then dispatches what arrived for it, and the proxy is
// made and dropped by a job too: all of libnotify stays on the queue's one
// thread.
struct DbusNotifier::Bus {
  struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
  };

  std::string app_name;
  std::chrono::milliseconds bound;
  std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_new()};
  // Set when the notifier goes: jobs still queued end without calling back.
  std::atomic<bool> ending{false};
  TaskQueue queue;  // last: its thread ends before the context goes

  Bus(std::string name, std::chrono::milliseconds answer_bound) : app_name(std::move(name)), bound(answer_bound) {}

  ~Bus() {
    ending = true;
    queue.close([this] {
      in_context([] {
        if (notify_is_initted()) notify_uninit();
      });
    });
  }

  void in_context(auto&& job) {
    g_main_context_push_thread_default(context.get());
    job();
    while (g_main_context_iteration(context.get(), FALSE)) continue;
    g_main_context_pop_thread_default(context.get());
  }

  void post(std::move_only_function<void()> job) {
    queue.post([this, job = std::move(job)]() mutable {
      if (!ending) in_context(job);
    });
  }
};

DbusNotifier::DbusNotifier(std::string app_name, std::chrono::milliseconds answer_bound)
    : bus_(std::make_unique<Bus>(std::move(app_name), answer_bound)) {}

DbusNotifier::~DbusNotifier() = default;

std::unique_ptr<Notifier> make_dbus_notifier(std::string app_name, std::chrono::milliseconds answer_bound) {
  return std::make_unique<DbusNotifier>(std::move(app_name), answer_bound);
}

void DbusNotifier::show(Notification notification, Done done) {
  bus_->post([t = bus_.get(), n = std::move(notification), done = std::move(done)]() mutable {
    auto ok = probe_service(t->bound);
    done(ok ? show_now(t->app_name, n) : ok);
  });
}

void DbusNotifier::check_service(Done done) {
  bus_->post([t = bus_.get(), done = std::move(done)]() mutable { done(probe_service(t->bound)); });
}

}  // namespace velmora
