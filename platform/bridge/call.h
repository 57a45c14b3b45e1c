#pragma once
// One command call from a page, and the one-shot answer to it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/executor.h"
#include "core/access.h"
#include "core/error.h"
#include "core/json.h"

namespace velmora {

// Rows of a table sent compactly: {"columns": [name, ...], "rows": [[value,
// ...], ...]}. The page's bridge script turns them back into one object per
// row keyed by column name, so a page never sees this form; the names are
// not repeated in every row, which makes large results much smaller.
inline constexpr std::string_view rows_content_type = "application/vnd.velmora.rows+json";

struct Response {
  bool ok = false;
  std::string body;          // JSON text, raw bytes, or the error text
  std::string content_type;  // "application/json", rows_content_type, "application/octet-stream" or "text/plain"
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
  void resolve_bytes(const std::vector<std::uint8_t>& bytes) {
    send({true, std::string(bytes.begin(), bytes.end()), "application/octet-stream"});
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

// JSON text for a value; strings that are not UTF-8 get U+FFFD.
std::string encode_json(const Json& value);

// Who sent a call, as the engine reports it, never as the page claims.
struct Caller {
  std::string window_label;
  std::string webview_label;
  CallerClass cls;
  std::string origin;  // the request's Origin header, for messages and channels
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

// The commands of one family or plugin, by bare command name.
class CommandSet {
 public:
  void add(std::string name, RunOn where, std::function<void(Call&&)> handler) {
    commands_.insert_or_assign(std::move(name), Command{where, std::move(handler)});
  }
  // A handler that answers before it returns.
  void add_sync(std::string name, RunOn where, std::function<Result<Json>(Call&)> fn) {
    add(std::move(name), where, [fn = std::move(fn)](Call&& call) { call.reply.settle(fn(call)); });
  }
  const Command* find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
  }

 private:
  NameMap<Command> commands_;
};

// Typed access to call arguments with the error texts a page can act on.
std::string invalid_args(std::string_view what);  // "invalid args for command: " + what
// Refuses keys that a command does not know, so that a misspelt argument is
// an error rather than silently ignored.
Result<void> only_known_keys(const Json& object, std::initializer_list<std::string_view> known);
Result<std::string> arg_string(const Call& call, std::string_view name);
Result<std::optional<std::string>> arg_optional_string(const Call& call, std::string_view name);
Result<std::uint64_t> arg_u64(const Call& call, std::string_view name);
Result<bool> arg_bool(const Call& call, std::string_view name, bool fallback);

}  // namespace velmora
