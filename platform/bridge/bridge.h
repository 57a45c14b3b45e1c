#pragma once
// The command bridge: decodes a request, classes its sender, tests it
// against the permission table and dispatches it to a family or plugin.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.h"
#include "bridge/executor.h"
#include "bridge/hubs.h"
#include "bridge/request.h"
#include "core/context.h"

namespace velmora {

std::string not_allowed_error(std::string_view key);        // "Command {} not allowed by ACL"
std::string plugin_not_found_error(std::string_view name);  // "plugin {} not found"
std::string command_not_found_error(std::string_view name); // "Command {} not found"

class Bridge {
 public:
  // own_schemes: custom URL schemes whose pages count as the application's own.
  Bridge(const PermissionTable& table, Url frontend_origin, std::vector<std::string> own_schemes, Executor& executor,
         ScriptDelivery deliver, std::string launch_key);

  // Adds (or replaces) the commands of a family or plugin.
  void add_family(std::string name, CommandSet commands);

  // Handles one request; called on the main thread. The reply is settled
  // exactly once, perhaps later and from another thread. Arguments are
  // parsed on a worker unless they are small; commands that run on the main
  // thread start in the order their requests arrived all the same.
  void handle(RawRequest raw, Reply reply);

  // The web view's main frame now shows a new document: the old page's
  // listeners and resources end with it, and so does what its calls still
  // running make. Resources are dropped on a worker, where a store may save
  // without holding up the window.
  void forget_document(std::string_view webview_label);

  CallerClass classify(const std::optional<std::string>& origin, const std::optional<std::string>& referer) const;
  // Whether the table would admit a call of `key` from the page at
  // `page_url` in that window and web view, classed as the page's own
  // requests are. An opaque or unknown page (about:blank, data:) is no
  // caller the table names.
  bool allows(std::string_view key, std::string_view page_url, std::string_view window_label,
              std::string_view webview_label) const;

  const std::string& launch_key() const { return launch_key_; }
  ResourceTable& resources() { return resources_; }
  EventHub& events() { return events_; }
  ChannelHub& channels() { return channels_; }
  Executor& executor() { return executor_; }

 private:
  const PermissionTable& table_;
  Url frontend_origin_;
  std::vector<std::string> own_schemes_;
  Executor& executor_;
  std::string launch_key_;
  NameMap<std::shared_ptr<const CommandSet>> families_;
  ResourceTable resources_;
  EventHub events_;
  ChannelHub channels_;

  // Main-thread commands, oldest first, each started once its arguments are
  // ready and every call before it has started. Main thread only.
  struct Pending;
  void start_in_order();
  std::deque<std::shared_ptr<Pending>> pending_;
  bool starting_ = false;
};

// Bodies up to this size are parsed right on the main thread: quicker than
// the hop to a worker and back, and far below a frame's time.
inline constexpr std::size_t inline_parse_limit = 16 * 1024;

// A fresh random per-launch key (hex).
std::string make_launch_key();

}  // namespace velmora
