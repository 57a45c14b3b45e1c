// "plugin:event|…": page event listeners and events sent by pages.
#include "families/families_internal.h"

namespace velmora {
namespace {

struct EventName {
  Result<std::string> read(Json& value, std::string_view name, const Call& call) const {
    auto event = arg::Text{}.read(value, name, call);
    if (event && !EventHub::valid_event_name(*event))
      return fail(invalid_args("event name must include only alphanumeric characters, `-`, `/`, `:` and `_`"));
    return event;
  }
};

// A target is a window or web-view label, given as a text or as an object
// with a "label" and nothing else.
const auto labelled = arg::record([](std::string label) { return label; }, arg::required("label", arg::Text{}));

struct Target {
  Result<std::string> read(Json& value, std::string_view name, const Call& call) const {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) return labelled.read(value, name, call);
    return fail(invalid_args("target must be a label or an object with a label"));
  }
};

const auto event = arg::required("event", EventName{});
const auto payload = arg::defaulted("payload", arg::Any{}, nullptr);

}  // namespace

CommandSet event_family(Runtime& runtime) {
  CommandSet set;
  EventHub& hub = runtime.events();
  set.add_sync("listen", RunOn::main,
               arg::fields(event, arg::optional("target", Target{}), arg::required("handler", arg::Count{})),
               [&hub, &resources = runtime.resources()](Call& call, std::string event, std::optional<std::string> target,
                                                        std::uint64_t handler) -> Result<Json> {
                 // A call can run after its page has gone (a reload while its
                 // arguments were read). The next page numbers its handlers
                 // afresh, so it must not receive what the old one asked for.
                 if (call.caller.document != resources.document(call.caller.webview_label))
                   return fail("the page that asked to listen has gone");
                 return hub.listen(std::move(event), std::move(target), call.caller.webview_label, handler);
               });
  set.add_sync("unlisten", RunOn::main, arg::fields(event, arg::required("eventId", arg::Count{})),
               [&hub](Call& call, std::string event, std::uint64_t id) -> Result<Json> {
                 hub.unlisten(event, call.caller.webview_label, id);
                 return nullptr;
               });
  set.add_sync("emit", RunOn::main, arg::fields(event, payload), [&hub](Call&, std::string event, Json payload) -> Result<Json> {
    hub.emit(event, std::move(payload));
    return nullptr;
  });
  set.add_sync("emit_to", RunOn::main, arg::fields(event, arg::required("target", Target{}), payload),
               [&hub](Call&, std::string event, std::string target, Json payload) -> Result<Json> {
                 hub.emit(event, std::move(payload), std::move(target));
                 return nullptr;
               });
  return set;
}

}  // namespace velmora
