#include "gtk/dbus_notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <thread>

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

gboolean run_job(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_job(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

// The thread runs a main loop on a context of its own, made its
// thread-default before libnotify first runs: libnotify's D-Bus proxy then
// delivers its signals here too, so all of libnotify stays on this thread.
struct DbusNotifier::Thread {
  std::string app_name;
  std::chrono::milliseconds bound;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;

  Thread(std::string name, std::chrono::milliseconds answer_bound) : app_name(std::move(name)), bound(answer_bound) {
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      if (notify_is_initted()) notify_uninit();
      g_main_context_pop_thread_default(context);
    });
  }

  ~Thread() {
    // Quitting through the queue, not directly: a quit that came before the
    // loop started running would be lost.
    post([this] { g_main_loop_quit(loop); });
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void post(std::move_only_function<void()> job) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, run_job, new std::move_only_function<void()>(std::move(job)), free_job);
    g_source_attach(source, context);
    g_source_unref(source);
  }
};

DbusNotifier::DbusNotifier(std::string app_name, std::chrono::milliseconds answer_bound)
    : thread_(std::make_unique<Thread>(std::move(app_name), answer_bound)) {}

DbusNotifier::~DbusNotifier() = default;

std::unique_ptr<Notifier> make_dbus_notifier(std::string app_name, std::chrono::milliseconds answer_bound) {
  return std::make_unique<DbusNotifier>(std::move(app_name), answer_bound);
}

void DbusNotifier::show(Notification notification, Done done) {
  thread_->post([t = thread_.get(), n = std::move(notification), done = std::move(done)]() mutable {
    auto ok = probe_service(t->bound);
    done(ok ? show_now(t->app_name, n) : ok);
  });
}

void DbusNotifier::check_service(Done done) {
  thread_->post([t = thread_.get(), done = std::move(done)]() mutable { done(probe_service(t->bound)); });
}

}  // namespace velmora
