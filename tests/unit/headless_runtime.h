#pragma once
// Calling one command of a family's command set directly, as the page of the
// main window would; the runtime is the display-less PluginHost.
#include <string>
#include <vector>

#include "plugin_host.h"

namespace velmora::testing_support {

// What a command answered.
struct Answer {
  bool ok = false;
  Json value;          // the JSON result, when it was JSON
  std::string body;    // the raw body: bytes or the error text
  std::string error() const { return ok ? std::string() : body; }
};

// Calls one command of a set as the page of window "main" would.
inline Answer dispatch(const CommandSet& set, std::string_view command, Call call) {
  const Command* cmd = set.find(command);
  if (cmd == nullptr) return {false, nullptr, "no such command"};
  Answer answer;
  call.command = std::string(command);
  call.caller.window_label = call.caller.webview_label = "main";
  call.reply = Reply([&answer](Response r) {
    answer.ok = r.ok;
    answer.body = r.data();
    if (r.ok && r.content_type == "application/json") answer.value = Json::parse(r.body);
  });
  cmd->handler(std::move(call));
  return answer;
}

inline Answer invoke(const CommandSet& set, std::string_view command, Json args = Json::object()) {
  Call call;
  call.args = std::move(args);
  return dispatch(set, command, std::move(call));
}

// With the raw bytes a page sends as a Uint8Array.
inline Answer invoke_raw(const CommandSet& set, std::string_view command, std::vector<std::uint8_t> raw) {
  Call call;
  call.raw = std::move(raw);
  call.raw_body = true;
  return dispatch(set, command, std::move(call));
}

}  // namespace velmora::testing_support
