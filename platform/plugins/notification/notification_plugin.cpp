/*
 * Gives pages desktop notifications through one Notifier, made at initialize from the product name
 * and answer_bound. Each command moves its reply into the notifier's callback and answers later
 * from the notifier's thread.
 */
#include "plugins/notification/notification_plugin.h"

#include "notification_js.h"

namespace velmora {
Result<void> NotificationPlugin::initialize(Runtime& runtime, const Json*, CommandSet& commands) {
  // The plugin owns the notifier in notifier_; the commands capture only the raw pointer.
  notifier_ = make_notifier_(runtime.context().config.product_name, answer_bound);
  Notifier* notifier = notifier_.get();

  commands.add("notify", RunOn::worker,
               arg::fields(arg::required("title", arg::Text{}), arg::optional("body", arg::Text{}),
                           arg::optional("icon", arg::Text{})),
               [notifier](Call&& call, std::string title, std::optional<std::string> body,
                          std::optional<std::string> icon) {
    // A missing body becomes an empty string; the icon is passed on as given.
    Notification notification{std::move(title), body.value_or(""), std::move(icon)};
    notifier->show(std::move(notification), [reply = std::move(call.reply)](Result<void> shown) mutable {
      if (shown) reply.resolve(nullptr);
      else reply.reject(shown.error().message);
    });
  });
  // The desktop asks no per-application consent, so permission means
  // whether a notification service is there to show anything.
  commands.add("is_permission_granted", RunOn::worker, [notifier](Call&& call) {
    notifier->check_service([reply = std::move(call.reply)](Result<void> up) mutable { reply.resolve(up.has_value()); });
  });
  commands.add("request_permission", RunOn::worker, [notifier](Call&& call) {
    // The answer is the string "granted" or "denied", as the web Notification.requestPermission
    // gives, whereas is_permission_granted answers a boolean.
    notifier->check_service(
        [reply = std::move(call.reply)](Result<void> up) mutable { reply.resolve(up ? "granted" : "denied"); });
  });
  return {};
}

std::string NotificationPlugin::page_script() const { return std::string(notification_js); }

}  // namespace velmora
