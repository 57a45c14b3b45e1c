// "plugin:event|…": page event listeners and events sent by pages.
#include "families/families_internal.h"

namespace velmora {
namespace {

Result<std::string> arg_event(const Call& call) {
  auto event = arg_string(call, "event");
  if (!event) return event;
  if (!EventHub::valid_event_name(*event))
    return fail("invalid args for command: event name must include only alphanumeric characters, `-`, `/`, `:` "
                "and `_`");
  return event;
}

// A target is a window or web-view label, given as a text or as an object
// with a "label".
Result<std::optional<std::string>> arg_target(const Call& call) {
  auto it = call.args.find("target");
  if (it == call.args.end() || it->is_null()) return std::optional<std::string>{};
  if (it->is_string()) return std::optional<std::string>{it->get<std::string>()};
  if (it->is_object()) {
    auto label = it->find("label");
    if (label != it->end() && label->is_string()) return std::optional<std::string>{label->get<std::string>()};
  }
  return fail("invalid args for command: target must be a label or an object with a label");
}

Json arg_payload(const Call& call) {
  auto it = call.args.find("payload");
  return it == call.args.end() ? Json(nullptr) : *it;
}

}  // namespace

CommandSet event_family(Runtime& runtime) {
  CommandSet set;
  EventHub& hub = runtime.events();
  set.add_sync("listen", RunOn::main, [&hub](Call& call) -> Result<Json> {
    auto event = arg_event(call);
    if (!event) return std::unexpected(event.error());
    auto target = arg_target(call);
    if (!target) return std::unexpected(target.error());
    auto handler = arg_u64(call, "handler");
    if (!handler) return std::unexpected(handler.error());
    return hub.listen(std::move(*event), std::move(*target), call.caller.webview_label, *handler);
  });
  set.add_sync("unlisten", RunOn::main, [&hub](Call& call) -> Result<Json> {
    auto event = arg_event(call);
    if (!event) return std::unexpected(event.error());
    auto id = arg_u64(call, "eventId");
    if (!id) return std::unexpected(id.error());
    hub.unlisten(*event, call.caller.webview_label, *id);
    return nullptr;
  });
  set.add_sync("emit", RunOn::main, [&hub](Call& call) -> Result<Json> {
    auto event = arg_event(call);
    if (!event) return std::unexpected(event.error());
    hub.emit(*event, arg_payload(call));
    return nullptr;
  });
  set.add_sync("emit_to", RunOn::main, [&hub](Call& call) -> Result<Json> {
    auto event = arg_event(call);
    if (!event) return std::unexpected(event.error());
    auto target = arg_target(call);
    if (!target) return std::unexpected(target.error());
    if (!*target) return fail("invalid args for command: missing required key target");
    hub.emit(*event, arg_payload(call), std::move(*target));
    return nullptr;
  });
  return set;
}

}  // namespace velmora
