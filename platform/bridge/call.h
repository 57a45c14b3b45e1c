#pragma once
// One command call from a page, and the one-shot answer to it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/args.h"
#include "bridge/body_stream.h"
#include "bridge/executor.h"
#include "core/access.h"
#include "core/error.h"
#include "core/json.h"
#include "core/json_writer.h"

namespace velmora {

// Rows of a table sent compactly: {"columns": [name, ...], "rows": [[value,
// ...], ...]}. The page's bridge script turns them back into one object per
// row keyed by column name, so a page never sees this form; the names are
// not repeated in every row, which makes large results much smaller.
inline constexpr std::string_view rows_content_type = "application/vnd.velmora.rows+json";

struct Response {
  bool ok = false;
  std::string body;          // JSON text or the error text
  std::string content_type;  // "application/json", rows_content_type, "application/octet-stream" or "text/plain"
  // Raw bytes ("application/octet-stream"), shared with whatever holds them
  // (an image, a file just read), so that they reach the engine uncopied.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  // An answer still being written, in place of `body`.
  std::shared_ptr<BodyStream> stream;

  // What the answer carries: the bytes when there are any, else the text
  // (never a stream's).
  std::string_view data() const {
    if (bytes) return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
    return body;
  }
};

// Settles a call exactly once, from any thread. A Reply that is dropped
// without an answer rejects the call, so no page promise is left hanging.
class Reply {
 public:
  using Sink = std::function<void(Response)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { reject("the command ended without an answer"); }

  void resolve(Json value);
  void resolve_json_text(std::string json_text) { send({true, std::move(json_text), "application/json"}); }
  void resolve_rows_text(std::string rows_text) { send({true, std::move(rows_text), std::string(rows_content_type)}); }
  // Rows text that `stream` goes on to carry; a failure after the first
  // rows ends it with "error" beside "rows" (see Database::select).
  void resolve_rows_stream(std::shared_ptr<BodyStream> stream) {
    send({true, {}, std::string(rows_content_type), {}, std::move(stream)});
  }
  void resolve_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    send({true, {}, "application/octet-stream", std::move(bytes)});
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) {
    resolve_bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
  }
  void reject(std::string message) { send({false, std::move(message), "text/plain"}); }
  void settle(Result<Json> result) {
    if (result) resolve(std::move(*result));
    else reject(std::move(result.error().message));
  }
  bool settled() const { return !state_ || state_->done.load(); }
  // A value too large to encode in a moment is then encoded by one of the
  // executor's workers; for replies resolved on the main thread.
  void encode_large_values_on(Executor& executor) {
    if (state_) state_->encoder = &executor;
  }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
    Executor* encoder = nullptr;
  };
  void send(Response r) {
    if (!state_ || state_->done.exchange(true)) return;
    state_->sink(std::move(r));
  }
  std::shared_ptr<State> state_;
};

// Who sent a call, as the engine reports it, never as the page claims.
struct Caller {
  std::string window_label;
  std::string webview_label;
  CallerClass cls;
  std::string origin;  // the request's Origin header, for messages and channels
  // Which of the web view's documents sent it (ResourceTable::document).
  std::uint64_t document = 0;
};

struct Call {
  std::string key;      // the full command key
  std::string family;   // between "plugin:" and the first "|"
  std::string command;  // after it, up to any further "|"
  Json args = Json::object();
  std::vector<std::uint8_t> raw;  // the body, when the page sent raw bytes
  bool raw_body = false;
  NameMap<std::string> headers;  // extra request headers, names lower-cased
  Caller caller;
  std::vector<const CommandGrant*> grants;
  Reply reply;
};

enum class RunOn { main, worker };

struct Command {
  RunOn run_on = RunOn::worker;
  std::function<void(Call&&)> handler;
};

// The commands of one family or plugin, by bare command name. Every command
// states its arguments (arg::fields); one added without them takes none, so
// a key that a command does not know is always an error rather than
// silently ignored.
class CommandSet {
 public:
  // A handler that answers through the call's reply, now or later.
  template <class... F, class Fn>
  void add(std::string name, RunOn where, arg::Fields<F...> spec, Fn fn) {
    commands_.insert_or_assign(
        std::move(name), Command{where, [spec = std::move(spec), fn = std::move(fn)](Call&& call) {
                                   auto values = arg::read(call.args, call, spec);
                                   if (!values) return call.reply.reject(std::move(values.error().message));
                                   std::apply([&](auto&... v) { fn(std::move(call), std::move(v)...); }, *values);
                                 }});
  }
  template <class Fn>
    requires std::invocable<Fn&, Call&&>
  void add(std::string name, RunOn where, Fn fn) {
    add(std::move(name), where, arg::Fields<>{}, std::move(fn));
  }
  // A command whose input is the request body as it came, not arguments.
  void add_raw(std::string name, RunOn where, std::function<Result<Json>(Call&)> fn) {
    std::string refusal = invalid_args(name + " takes the bytes as a raw body");
    commands_.insert_or_assign(std::move(name), Command{where, [refusal, fn = std::move(fn)](Call&& call) {
                                                          if (!call.raw_body) return call.reply.reject(refusal);
                                                          call.reply.settle(fn(call));
                                                        }});
  }
  // A handler that answers before it returns.
  template <class... F, class Fn>
  void add_sync(std::string name, RunOn where, arg::Fields<F...> spec, Fn fn) {
    add(std::move(name), where, std::move(spec),
        [fn = std::move(fn)](Call&& call, auto&&... v) { call.reply.settle(fn(call, std::move(v)...)); });
  }
  template <class Fn>
    requires std::invocable<Fn&, Call&>
  void add_sync(std::string name, RunOn where, Fn fn) {
    add_sync(std::move(name), where, arg::Fields<>{}, std::move(fn));
  }
  const Command* find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
  }

 private:
  NameMap<Command> commands_;
};

}  // namespace velmora
