/*
 * Keeps what outlives a call in maps guarded by each hub's mutex, and reaches pages only through
 * scripts that call window.__velmora_ipc. ResourceTable numbers each web view's documents and ties
 * resources to the document of the call that made them; it releases them through the owner's
 * Release callback outside the lock. EventHub maps listener ids to the web view and page handler
 * they notify, and emit builds one script per matching listener. ChannelHub queues encoded
 * messages per channel id, nudges the page with a null callback and hands over the whole queue
 * when the page fetches it.
 */
#include "bridge/hubs.h"

#include <charconv>

#include "bridge/call.h"

namespace velmora {

std::string page_callback_script(std::uint64_t callback_id, std::string_view json_payload) {
  return "window.__velmora_ipc&&window.__velmora_ipc(" + std::to_string(callback_id) + "," +
         std::string(json_payload) + ");";
}

// ---- resources ----

std::uint64_t ResourceTable::shown(std::string_view webview_label) const {
  // A web view missing from documents_ is still on its first document, numbered 0, the same as a
  // Caller's default.
  auto it = documents_.find(webview_label);
  return it == documents_.end() ? 0 : it->second;
}

std::uint64_t ResourceTable::document(std::string_view webview_label) const {
  std::lock_guard lock(mutex_);
  // The lock is taken here because shown reads documents_ and expects mutex_ to be held.
  return shown(webview_label);
}

void ResourceTable::release(std::vector<std::shared_ptr<Resource>> resources) const {
  // With no Release callback the resources end when this vector goes, on the calling thread.
  if (!resources.empty() && release_) release_(std::move(resources));
}

std::uint32_t ResourceTable::add(const Caller& owner, std::shared_ptr<Resource> resource) {
  std::uint32_t rid = 0;
  {
    std::lock_guard lock(mutex_);
    // The id is used up even when the resource is refused, so no later resource ever takes it.
    rid = next_++;
    // Checked under the lock that end_document takes: a resource is either
    // in the table when its document ends, or refused here.
    if (shown(owner.webview_label) == owner.document) {
      items_.emplace(rid, Held{owner.webview_label, std::move(resource)});
      return rid;
    }
  }
  // A call stamped with an ended document gets its resource released at once, outside the lock.
  std::vector<std::shared_ptr<Resource>> late;
  late.push_back(std::move(resource));
  release(std::move(late));
  return rid;
}

Result<std::shared_ptr<Resource>> ResourceTable::get_any(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return fail("resource id " + std::to_string(rid) + " is invalid");
  return it->second.resource;
}

Result<void> ResourceTable::close(std::uint32_t rid) {
  // Declared before the lock_guard so it is destroyed after it: the resource ends once the mutex
  // is free.
  std::shared_ptr<Resource> doomed;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return fail("resource id " + std::to_string(rid) + " is invalid");
  doomed = std::move(it->second.resource);
  items_.erase(it);
  return {};
}

void ResourceTable::end_document(std::string_view webview_label) {
  std::vector<std::shared_ptr<Resource>> released;
  {
    std::lock_guard lock(mutex_);
    // Raising the number first makes every add stamped with the old document refuse its resource:
    // a web view showing document 2 moves to 3, and a call stamped 2 that finishes later has what
    // it made released.
    documents_.insert_or_assign(std::string(webview_label), shown(webview_label) + 1);
    for (auto it = items_.begin(); it != items_.end();) {
      // Resources match by web view label alone, so each one still held for this web view goes.
      if (it->second.owner == webview_label) {
        released.push_back(std::move(it->second.resource));
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
  }
  release(std::move(released));
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// ---- events ----

bool EventHub::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
          c == ':' || c == '_'))
      return false;
  return true;
}

std::uint64_t EventHub::listen(std::string event, std::optional<std::string> target_label, std::string webview_label,
                               std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto id = next_++;
  listeners_.emplace(id, Listener{std::move(event), std::move(target_label), std::move(webview_label), handler});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::string_view webview_label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // A wrong event name or web view leaves the listener in place and returns false.
  if (it == listeners_.end() || it->second.event != event || it->second.webview != webview_label) return false;
  listeners_.erase(it);
  return true;
}

void EventHub::forget_webview(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.webview == webview_label; });
}

void EventHub::emit(std::string_view event, const Json& payload, std::optional<std::string> target_label) {
  std::vector<std::pair<std::string, std::string>> scripts;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : listeners_) {
      if (l.event != event) continue;
      // A listener with no target hears every emit of its event, and an emit with no target
      // reaches every such listener.
      if (target_label && l.target && *l.target != *target_label) continue;
      Json message{{"event", std::string(event)}, {"id", id}, {"payload", payload}};
      scripts.emplace_back(l.webview, page_callback_script(l.handler, encode_json(message)));
    }
  }
  // Scripts go out after the lock is dropped, so a delivery that calls back into the hub cannot
  // block on the non-recursive mutex.
  for (auto& [webview, script] : scripts) deliver_(webview, std::move(script));
}

// ---- channels ----

Channel::~Channel() { hub_.close(*this); }

void ChannelHub::close(const Channel& channel) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(channel.id_);
  if (it == queues_.end()) return;
  // A queue that still holds messages is only marked closed, so the page can fetch them; fetch
  // erases it once drained.
  if (it->second.messages.empty()) queues_.erase(it);
  else it->second.closed = true;
}

void Channel::send(const Json& message) {
  hub_.push(*this, encode_json(message));
}

Result<std::shared_ptr<Channel>> ChannelHub::from_arg(const Caller& caller, const Json& arg) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!arg.is_string() || !arg.get_ref<const std::string&>().starts_with(prefix))
    return fail("invalid args for command: expected a channel");
  std::string_view digits = std::string_view(arg.get_ref<const std::string&>()).substr(prefix.size());
  std::uint64_t id = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The full-match check refuses trailing text, so "__CHANNEL__:12x" fails.
  if (ec != std::errc{} || p != digits.data() + digits.size()) return fail("invalid args for command: bad channel id");
  std::lock_guard lock(mutex_);
  // Any queue already under this id is replaced by an empty one bound to this caller's web view
  // and origin.
  queues_.insert_or_assign(id, Queue{caller.webview_label, caller.origin, {}});
  return std::shared_ptr<Channel>(new Channel(*this, id, caller.webview_label, caller.origin));
}

void ChannelHub::push(const Channel& channel, std::string message_json) {
  {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(channel.id_);
    // With no queue for the id, the message is dropped and the page is not nudged.
    if (it == queues_.end()) return;
    it->second.messages.push_back(std::move(message_json));
  }
  // The page gets only a null callback under the channel id and then fetches the queue, which
  // keeps messages in order.
  deliver_(channel.webview_, page_callback_script(channel.id_, "null"));
}

Result<std::string> ChannelHub::fetch(const Caller& caller, std::string_view channel_id) {
  std::uint64_t id = 0;
  auto [p, ec] = std::from_chars(channel_id.data(), channel_id.data() + channel_id.size(), id);
  if (channel_id.empty() || ec != std::errc{} || p != channel_id.data() + channel_id.size())
    return fail("invalid channel id");
  std::lock_guard lock(mutex_);
  auto it = queues_.find(id);
  // Only the page that created a channel may drain it.
  if (it == queues_.end() || it->second.webview != caller.webview_label || it->second.origin != caller.origin)
    return fail("channel " + std::string(channel_id) + " not found");
  // Each message is already JSON text, so joining them with commas makes an array: queued {"a":1}
  // and 2 give [{"a":1},2].
  std::string out = "[";
  for (std::size_t i = 0; i < it->second.messages.size(); ++i) {
    if (i) out += ',';
    out += it->second.messages[i];
  }
  out += ']';
  // A closed channel's queue goes once drained; an open one is emptied for the next batch.
  if (it->second.closed) queues_.erase(it);
  else it->second.messages.clear();
  return out;
}

}  // namespace velmora
