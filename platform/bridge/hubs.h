#pragma once
// What outlives a single call: resource handles, page event listeners and
// channels that stream results to the page.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/call.h"

namespace velmora {

// Delivers a script to the web view of a label; callable from any thread.
using ScriptDelivery = std::function<void(const std::string& webview_label, std::string script)>;

// The page-side entry point that delivered scripts call.
std::string page_callback_script(std::uint64_t callback_id, std::string_view json_payload);

class Resource {
 public:
  virtual ~Resource() = default;
};

// Native objects that a page holds by id ("rid") until it closes them or
// its document ends. Each belongs to the document whose call made it: a web
// view's documents are numbered, and each new document in its main frame
// ends the one before.
class ResourceTable {
 public:
  // Ends resources whose document has gone. The owner chooses the thread,
  // since ending one may write a file (a store saves what it has not saved
  // yet); without one they end on the thread that let them go.
  using Release = std::function<void(std::vector<std::shared_ptr<Resource>>)>;
  explicit ResourceTable(Release release = {}) : release_(std::move(release)) {}

  // The document that the web view shows now; the bridge stamps each call
  // with it.
  std::uint64_t document(std::string_view webview_label) const;
  // Holds the resource for the caller's document. A call can finish after
  // its document has ended (a reload while it ran): what it made is then
  // released at once, and the id given out for it is never valid.
  std::uint32_t add(const Caller& owner, std::shared_ptr<Resource> resource);
  Result<std::shared_ptr<Resource>> get_any(std::uint32_t rid) const;
  template <class T>
  Result<std::shared_ptr<T>> get(std::uint32_t rid) const {
    auto any = get_any(rid);
    if (!any) return std::unexpected(any.error());
    auto typed = std::dynamic_pointer_cast<T>(*any);
    if (!typed) return fail("resource id " + std::to_string(rid) + " is not of the expected kind");
    return typed;
  }
  Result<void> close(std::uint32_t rid);
  // The web view's document has ended: its resources are released, and so
  // is whatever its calls still make.
  void end_document(std::string_view webview_label);
  std::size_t size() const;

 private:
  struct Held {
    std::string owner;
    std::shared_ptr<Resource> resource;
  };
  std::uint64_t shown(std::string_view webview_label) const;  // under mutex_
  void release(std::vector<std::shared_ptr<Resource>> resources) const;

  const Release release_;
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Held> items_;
  // Web views whose first document has ended, with the one they show now.
  std::map<std::string, std::uint64_t, std::less<>> documents_;
};

template <class T>
Result<std::shared_ptr<T>> arg::Held<T>::read(Json& value, std::string_view name, const Call& call) const {
  auto rid = Rid{}.read(value, name, call);
  if (!rid) return std::unexpected(std::move(rid.error()));
  return table->get<T>(*rid);
}

// Page event listeners: the page keeps the handler, we keep where to send.
class EventHub {
 public:
  explicit EventHub(ScriptDelivery deliver) : deliver_(std::move(deliver)) {}

  // target_label: absent listens to events for any target.
  std::uint64_t listen(std::string event, std::optional<std::string> target_label, std::string webview_label,
                       std::uint64_t handler);
  // Only the web view that registered a listener may remove it.
  bool unlisten(std::string_view event, std::string_view webview_label, std::uint64_t id);
  // Drops every listener of a web view whose page has gone: a new page
  // numbers its handlers afresh, so old listeners would reach the wrong ones.
  void forget_webview(std::string_view webview_label);
  // Sends to every listener of the event (whose target, if any, is target_label).
  void emit(std::string_view event, const Json& payload, std::optional<std::string> target_label = std::nullopt);

  static bool valid_event_name(std::string_view name);

 private:
  struct Listener {
    std::string event;
    std::optional<std::string> target;
    std::string webview;
    std::uint64_t handler;
  };
  ScriptDelivery deliver_;
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

// A stream of messages to one page-side channel. Messages are queued here
// and the page is told to fetch them, so they arrive in order.
class Channel {
 public:
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // The page may still collect what was queued; the queue goes once drained.
  ~Channel();
  void send(const Json& message);
  std::uint64_t id() const { return id_; }

 private:
  friend class ChannelHub;
  Channel(class ChannelHub& hub, std::uint64_t id, std::string webview, std::string origin)
      : hub_(hub), id_(id), webview_(std::move(webview)), origin_(std::move(origin)) {}
  ChannelHub& hub_;
  std::uint64_t id_;
  std::string webview_;
  std::string origin_;
};

class ChannelHub {
 public:
  explicit ChannelHub(ScriptDelivery deliver) : deliver_(std::move(deliver)) {}

  // A channel argument as the page sends it: "__CHANNEL__:<id>".
  Result<std::shared_ptr<Channel>> from_arg(const Caller& caller, const Json& arg);
  // Everything queued for the caller's channel, as a JSON array text.
  Result<std::string> fetch(const Caller& caller, std::string_view channel_id);

 private:
  friend class Channel;
  void push(const Channel& channel, std::string message_json);
  void close(const Channel& channel);

  ScriptDelivery deliver_;
  std::mutex mutex_;
  struct Queue {
    std::string webview, origin;
    std::vector<std::string> messages;
    bool closed = false;
  };
  std::map<std::uint64_t, Queue> queues_;  // by channel id, per creating page
};

}  // namespace velmora
