#include "bridge/bridge.h"

#include <fstream>
#include <random>

namespace velmora {

std::string not_allowed_error(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string plugin_not_found_error(std::string_view name) { return "plugin " + std::string(name) + " not found"; }
std::string command_not_found_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string make_launch_key() {
  unsigned char bytes[24];
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  if (!urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    std::random_device rd;  // only if /dev/urandom is unreadable
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (auto b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

namespace {

// A call on its way to its handler, with its arguments still unparsed.
struct Job {
  Job(std::shared_ptr<const CommandSet> s, const Command* c, Call cl, std::vector<std::uint8_t> b, bool r)
      : set(std::move(s)), command(c), call(std::move(cl)), body(std::move(b)), raw_body(r) {}
  std::shared_ptr<const CommandSet> set;  // keeps the family alive even if it is replaced meanwhile
  const Command* command;
  Call call;
  std::vector<std::uint8_t> body;
  bool raw_body;
};

// Moves the body into the call's arguments; refuses the call when they are
// not a JSON object.
bool read_arguments(Job& job) {
  if (job.raw_body) {
    job.call.raw = std::move(job.body);
    job.call.raw_body = true;
    return true;
  }
  if (job.body.empty()) return true;
  std::string_view text(reinterpret_cast<const char*>(job.body.data()), job.body.size());
  auto args = parse_json(text, job.body.capacity());
  std::vector<std::uint8_t>().swap(job.body);
  if (!args) {
    job.call.reply.reject("invalid JSON arguments: " + args.error().message);
    return false;
  }
  if (!args->is_object()) {
    job.call.reply.reject(invalid_args("expected an object"));
    return false;
  }
  job.call.args = std::move(*args);
  return true;
}

void run(Job& job) {
  try {
    job.command->handler(std::move(job.call));
  } catch (const std::exception& e) {
    // A handler's failure must not cross the event loop; the reply (if
    // still unsettled) rejects when the call is destroyed.
    job.call.reply.reject(std::string("command failed: ") + e.what());
  }
}

}  // namespace

struct Bridge::Pending {
  explicit Pending(std::shared_ptr<Job> j) : job(std::move(j)) {}
  std::shared_ptr<Job> job;
  bool ready = false;   // the arguments are parsed (or refused)
  bool parsed = false;  // ... and the call may start
};

Bridge::Bridge(const PermissionTable& table, Url frontend_origin, std::vector<std::string> own_schemes,
               Executor& executor, ScriptDelivery deliver, std::string launch_key)
    : table_(table),
      frontend_origin_(std::move(frontend_origin)),
      own_schemes_(std::move(own_schemes)),
      executor_(executor),
      launch_key_(std::move(launch_key)),
      // A store among them may save, which is not for the main thread.
      resources_([&executor](std::vector<std::shared_ptr<Resource>> released) {
        executor.post_worker([released = std::move(released)]() mutable { released.clear(); });
      }),
      events_(deliver),
      channels_(deliver) {}

void Bridge::add_family(std::string name, CommandSet commands) {
  families_.insert_or_assign(std::move(name), std::make_shared<const CommandSet>(std::move(commands)));
}

void Bridge::forget_document(std::string_view webview_label) {
  events_.forget_webview(webview_label);
  resources_.end_document(webview_label);
}

CallerClass Bridge::classify(const std::optional<std::string>& origin, const std::optional<std::string>& referer) const {
  CallerClass cls;
  if (!origin) return cls;  // no origin: an opaque or unknown sender, never our own
  auto url = Url::parse(*origin);
  if (!url) return cls;  // "null" and other opaque origins
  for (const auto& scheme : own_schemes_)
    if (url->scheme == scheme) cls.local = true;
  if (url->same_origin(frontend_origin_)) cls.local = true;
  if (!cls.local) {
    // A remote caller is matched by its page URL; the engine's Referer names it
    // when it belongs to the same origin, else the origin's root stands in.
    auto page = referer ? Url::parse(*referer) : fail("");
    cls.url = (page && page->same_origin(*url)) ? *page : *url;
  }
  return cls;
}

bool Bridge::allows(std::string_view key, std::string_view page_url, std::string_view window_label,
                    std::string_view webview_label) const {
  auto page = Url::parse(page_url);
  if (!page) return false;
  auto cls = classify(page->origin(), std::string(page_url));
  return !find_grants(table_, key, window_label, webview_label, cls).empty();
}

void Bridge::handle(RawRequest raw, Reply reply) {
  auto decoded = decode_request(std::move(raw));
  if (!decoded) return reply.reject(decoded.error().message);
  auto& req = *decoded;
  if (req.launch_key != launch_key_) return reply.reject("invalid invoke key");

  Call call;
  call.key = req.key;
  call.caller.window_label = req.window_label;
  call.caller.webview_label = req.webview_label;
  call.caller.cls = classify(req.origin, req.referer);
  call.caller.origin = req.origin.value_or("");
  call.caller.document = resources_.document(call.caller.webview_label);
  call.headers = std::move(req.headers);

  if (call.key == channel_fetch_command) {
    auto id = call.headers.find(channel_header);
    if (id == call.headers.end()) return reply.reject("missing channel id");
    auto messages = channels_.fetch(call.caller, id->second);
    if (!messages) return reply.reject(messages.error().message);
    return reply.resolve_json_text(std::move(*messages));
  }

  constexpr std::string_view prefix = "plugin:";
  if (!call.key.starts_with(prefix)) {
    // The application registers no command of its own, so nothing answers.
    return reply.reject(command_not_found_error(call.key));
  }
  call.grants = find_grants(table_, call.key, call.caller.window_label, call.caller.webview_label, call.caller.cls);
  if (call.grants.empty()) return reply.reject(not_allowed_error(call.key));

  std::string_view rest = std::string_view(call.key).substr(prefix.size());
  auto bar = rest.find('|');
  call.family = std::string(rest.substr(0, bar));
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  call.command = std::string(command.substr(0, command.find('|')));

  auto family = families_.find(call.family);
  if (family == families_.end()) return reply.reject(plugin_not_found_error(call.family));
  const Command* cmd = family->second->find(call.command);
  if (cmd == nullptr) return reply.reject(command_not_found_error(call.command));

  call.reply = std::move(reply);
  auto job = std::make_shared<Job>(family->second, cmd, std::move(call), std::move(req.body), req.raw_body);
  if (cmd->run_on == RunOn::worker) {
    executor_.post_worker([job] {
      if (read_arguments(*job)) run(*job);
    });
    return;
  }
  // A large answer from a main-thread command is encoded by a worker too.
  job->call.reply.encode_large_values_on(executor_);
  auto pending = std::make_shared<Pending>(std::move(job));
  pending_.push_back(pending);
  if (pending->job->body.size() <= inline_parse_limit) {
    pending->ready = true;
    pending->parsed = read_arguments(*pending->job);
    return start_in_order();
  }
  executor_.post_worker([this, pending] {
    pending->parsed = read_arguments(*pending->job);
    executor_.post_main([this, pending] {
      pending->ready = true;
      start_in_order();
    });
  });
}

void Bridge::start_in_order() {
  if (starting_) return;  // a handler that calls back in: the outer loop goes on
  starting_ = true;
  while (!pending_.empty() && pending_.front()->ready) {
    auto next = std::move(pending_.front());
    pending_.pop_front();
    if (next->parsed) run(*next->job);
  }
  starting_ = false;
}

}  // namespace velmora
