// The command bridge: request decoding, the caller class, the permission
// check and dispatch, with the texts a page sees.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge_fixture.h"

namespace velmora {
namespace {

using testing_support::BridgeFixture;
using testing_support::TestExecutor;

// Percent-escapes every byte except letters, digits, '_', '-' and '.'. For example,
// "plugin:app|version" becomes "plugin%3Aapp%7Cversion", the form the request URI carries.
std::string encode(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') out += static_cast<char>(c);
    else {
      char buf[4];
      // %%%02X writes '%' and two upper-case hex digits; buf holds those three chars plus the
      // terminator.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Keys granted in the table pass the permission check and then fail only when the family or
// command is missing. Other plugin keys, including ones differing only in case or with an extra
// part, get the ACL refusal naming the key as sent.
TEST(Bridge, AnswersAndRefusesWithTheExactTexts) {
  struct Case {
    std::string key;
    bool ok;
    std::string body;
  } cases[] = {
      {"plugin:app|version", true, "\"1.0.0-beta.1\""},
      {"plugin:window|title", true, "\"main\""},
      {"plugin:tray|new", false, "plugin tray not found"},
      {"plugin:app|register_listener", false, "Command register_listener not found"},
      {"version", false, "Command version not found"},
      {"plugin:app|name", false, "Command plugin:app|name not allowed by ACL"},
      {"plugin:APP|version", false, "Command plugin:APP|version not allowed by ACL"},
      {"plugin:app|version|x", false, "Command plugin:app|version|x not allowed by ACL"},
      {"plugin:", false, "Command plugin: not allowed by ACL"},
      {"plugin:app|Version", false, "Command plugin:app|Version not allowed by ACL"},
  };
  // One fixture serves every case, so a refusal must leave the bridge ready for the next call.
  BridgeFixture f;
  for (const auto& c : cases) {
    auto r = f.send(BridgeFixture::request(encode(c.key)));
    EXPECT_EQ(r.ok, c.ok) << c.key;
    EXPECT_EQ(r.body, c.body) << c.key;
  }
}

// The grants allow window main either from the local page scheme or from the remote origin with
// any path. Each case changes one request input and expects the outcome that grant gives.
TEST(Bridge, TheCallerComesFromTheEngineNotThePage) {
  BridgeFixture f;
  auto refused = "Command plugin:app|version not allowed by ACL";
  struct Case {
    const char* what;
    std::function<void(RawRequest&)> change;
    bool ok;
  } cases[] = {
      {"remote origin, another path in the referer", [](RawRequest& r) { r.headers["referer"] = "http://127.0.0.1:47811/letters?id=3#x"; }, true},
      {"another port", [](RawRequest& r) { r.headers["origin"] = "http://127.0.0.1:47812"; }, false},
      {"another host", [](RawRequest& r) { r.headers["origin"] = "http://localhost:47811"; }, false},
      {"opaque origin", [](RawRequest& r) { r.headers["origin"] = "null"; }, false},
      {"no origin", [](RawRequest& r) { r.headers.erase("origin"); }, false},
      {"the built-in page scheme", [](RawRequest& r) { r.headers["origin"] = "velmora://localhost"; }, true},
      {"another window", [](RawRequest& r) { r.window_label = r.webview_label = "other"; }, false},
      {"no window", [](RawRequest& r) { r.window_label = r.webview_label = ""; }, false},
      {"a page header naming the remote origin does not help",
       [](RawRequest& r) {
         // Only the origin header counts, and here it names another site; x-origin is ignored.
         r.headers["origin"] = "http://evil.example";
         r.headers["x-origin"] = "http://127.0.0.1:47811";
       },
       false},
  };
  for (const auto& c : cases) {
    auto req = BridgeFixture::request(encode("plugin:app|version"));
    c.change(req);
    auto r = f.send(std::move(req));
    EXPECT_EQ(r.ok, c.ok) << c.what;
    // Every refusal carries the same text, so the answer does not tell which check failed.
    if (!c.ok) {
      EXPECT_EQ(r.body, refused) << c.what;
    }
  }
}

// Each case breaks one part of an otherwise valid request. The valid call after it shows the
// refusal left the bridge working.
TEST(Bridge, MalformedRequestsAreRefusedAndTheNextCallWorks) {
  BridgeFixture f;
  struct Case {
    const char* what;
    std::function<void(RawRequest&)> change;
    std::string error;
  } cases[] = {
      {"missing key", [](RawRequest& r) { r.headers.erase("velmora-invoke-key"); }, "missing invoke key"},
      {"wrong key", [](RawRequest& r) { r.headers["velmora-invoke-key"] = "guess"; }, "invalid invoke key"},
      {"GET", [](RawRequest& r) { r.method = "GET"; }, "bridge requests must be POST requests"},
      {"invalid JSON", [](RawRequest& r) { r.body = {'{', 'x'}; },
       "invalid JSON arguments: parse error at line 1, column 2: syntax error while parsing object key - invalid "
       "literal; last read: '{x'; expected string literal"},
      {"JSON that is not an object", [](RawRequest& r) { r.body = {'[', ']'}; }, "invalid args for command: expected an object"},
      {"NUL in the key", [](RawRequest& r) { r.uri = "velmora-ipc://localhost/plugin%3Aapp%7Cver%00sion"; }, "invalid command name: control character"},
      {"bad escape", [](RawRequest& r) { r.uri = "velmora-ipc://localhost/plugin%3"; }, "invalid command name: malformed percent escape"},
      {"empty key", [](RawRequest& r) { r.uri = "velmora-ipc://localhost/"; }, "invalid command name: empty"},
      {"no callback id", [](RawRequest& r) { r.headers.erase("velmora-callback"); }, "missing or invalid velmora-callback header"},
      {"odd content type", [](RawRequest& r) { r.headers["content-type"] = "text/html"; }, "unsupported content type: text/html"},
  };
  for (const auto& c : cases) {
    auto req = BridgeFixture::request(encode("plugin:app|version"));
    c.change(req);
    auto r = f.send(std::move(req));
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.body, c.error) << c.what;
    EXPECT_TRUE(f.send(BridgeFixture::request(encode("plugin:app|version"))).ok) << "after " << c.what;
  }
}

// Nesting `levels` deep inside the arguments object.
std::string nested_args(std::size_t levels) {
  // For example, levels 2 gives {"value":[[]]}, three levels counting the outer object.
  return "{\"value\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(Bridge, ArgumentsNestAtMostTheLimitAndDeeperOnesNeverReachAHandler) {
  BridgeFixture f;
  // The arguments object is the first level.
  auto at_limit = f.send(BridgeFixture::request("plugin%3Aapp%7Cecho", nested_args(max_json_depth - 1)));
  ASSERT_TRUE(at_limit.ok) << at_limit.body;
  EXPECT_EQ(at_limit.body, nested_args(max_json_depth - 1));
  // Adding max_json_depth arrays to the object passes the limit by one level. 100000 checks that a
  // far deeper body gets the same refusal.
  for (std::size_t levels : {max_json_depth, std::size_t{100000}}) {
    auto r = f.send(BridgeFixture::request("plugin%3Aapp%7Cecho", nested_args(levels)));
    EXPECT_FALSE(r.ok) << levels;
    EXPECT_EQ(r.body, "invalid JSON arguments: nested deeper than 512 levels") << levels;
  }
}

TEST(Bridge, ChannelFetchIsNeverTestedAgainstTheTable) {
  BridgeFixture f;
  // The table has no key for it, yet the call reaches the channel hub.
  auto req = BridgeFixture::request(encode(std::string(channel_fetch_command)));
  // The channel id travels in a header, not in the arguments.
  req.headers["velmora-channel"] = "7";
  auto r = f.send(std::move(req));
  EXPECT_EQ(r.body, "channel 7 not found");

  // A caller matching the requests' window and origin takes channel 7. The next fetch from that
  // page gets both queued messages in send order.
  Caller page{"main", "main", {true, {}}, std::string(testing_support::origin)};
  auto channel = f.bridge.channels().from_arg(page, "__CHANNEL__:7");
  ASSERT_TRUE(channel);
  (*channel)->send({{"event", "Started"}});
  (*channel)->send({{"event", "Finished"}});
  req = BridgeFixture::request(encode(std::string(channel_fetch_command)));
  req.headers["velmora-channel"] = "7";
  r = f.send(std::move(req));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Json::parse(r.body), Json::parse(R"([{"event":"Started"},{"event":"Finished"}])"));
  // Another page cannot drain it.
  req = BridgeFixture::request(encode(std::string(channel_fetch_command)));
  req.headers["velmora-channel"] = "7";
  // Same window, other port: the answer is "not found", the same text as for an id that never
  // existed.
  req.headers["origin"] = "http://127.0.0.1:47812";
  EXPECT_EQ(f.send(std::move(req)).body, "channel 7 not found");
}

// The handler drops its Call without replying. The bridge still answers with a fixed error instead
// of leaving the call open.
TEST(Bridge, AHandlerThatNeverAnswersStillSettlesTheCall) {
  BridgeFixture f;
  CommandSet forgetful;
  forgetful.add("version", RunOn::worker, [](Call&&) {});
  f.bridge.add_family("app", std::move(forgetful));
  auto r = f.send(BridgeFixture::request(encode("plugin:app|version")));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "the command ended without an answer");
}

TEST(Bridge, APagesResourcesAndListenersEndWithItsDocument) {
  // "version" makes a resource, but only when the test says so: a call can
  // be answered long after it arrived, and its page may have gone meanwhile.
  struct Probe final : Resource {};
  // Records the web view each emitted event is delivered to.
  std::vector<std::string> delivered;
  PermissionTable table = testing_support::small_table();
  auto side = testing_support::grant(true);
  side.window_patterns = {*LabelPattern::compile("side")};
  // A further local grant lets window side call version as well.
  table.allowed["plugin:app|version"].push_back(std::move(side));
  TestExecutor executor;
  Bridge bridge{table, *Url::parse(std::string(testing_support::origin) + "/"), {}, executor,
                [&](const std::string& webview, std::string) { delivered.push_back(webview); }, "launch-key"};
  // Calls wait here unanswered until finish takes them, oldest first.
  std::vector<Call> running;
  CommandSet maker;
  maker.add("version", RunOn::main, [&running](Call&& call) { running.push_back(std::move(call)); });
  bridge.add_family("app", std::move(maker));
  auto& resources = bridge.resources();
  // Makes the resource for the oldest running call and answers its id.
  auto finish = [&](std::weak_ptr<Probe>& made) {
    auto call = std::move(running.front());
    running.erase(running.begin());
    auto probe = std::make_shared<Probe>();
    made = probe;
    // The resource is filed under the call's caller, so forgetting that caller's document drops
    // it.
    auto rid = resources.add(call.caller, std::move(probe));
    call.reply.resolve(rid);
    return rid;
  };
  auto send_from = [&](std::string webview) {
    auto r = BridgeFixture::request("plugin%3Aapp%7Cversion");
    r.window_label = r.webview_label = std::move(webview);
    bridge.handle(std::move(r), Reply([](Response) {}));
  };

  // Three calls are pending: two from main, one from side.
  send_from("main");
  send_from("main");  // still running when its page goes
  send_from("side");
  ASSERT_EQ(running.size(), 3u);
  std::weak_ptr<Probe> mine_made, late_made, theirs_made;
  // Only the first main call is finished before main's document goes; listeners exist for both
  // views.
  const auto mine_rid = finish(mine_made);
  bridge.events().listen("note", std::nullopt, "main", 1);
  bridge.events().listen("note", std::nullopt, "side", 2);
  // Drops main's resources and listeners. The second main call is still pending, yet the resource
  // it makes afterwards is dropped too.
  bridge.forget_document("main");
  const auto late_rid = finish(late_made);
  const auto theirs_rid = finish(theirs_made);

  // Both main resources are gone. Their weak pointers expiring shows the table held the only
  // owner.
  for (auto [rid, made, what] : {std::tuple{mine_rid, &mine_made, "made before the page went"},
                                 std::tuple{late_rid, &late_made, "made after the page went"}}) {
    auto gone = resources.get_any(rid);
    ASSERT_FALSE(gone) << what;
    EXPECT_EQ(gone.error().message, "resource id " + std::to_string(rid) + " is invalid") << what;
    EXPECT_TRUE(made->expired()) << what << ": the table held the last reference, and let it go";
  }
  EXPECT_TRUE(resources.get_any(theirs_rid)) << "another web view's document goes on";
  EXPECT_FALSE(theirs_made.expired());
  EXPECT_EQ(resources.size(), 1u);
  // Only side's listener remains, so the note event reaches side alone.
  bridge.events().emit("note", 1);
  EXPECT_EQ(delivered, std::vector<std::string>{"side"});
  // The next document's calls hold what they make.
  send_from("main");
  std::weak_ptr<Probe> next_made;
  const auto next_rid = finish(next_made);
  EXPECT_TRUE(resources.get_any(next_rid));
  // Ids are never reused, so an old page's id cannot name a new object.
  EXPECT_GT(next_rid, theirs_rid);
  EXPECT_GT(theirs_rid, late_rid);
}

// On real threads, 400 calls each carry their own index. Every answer matching its index shows
// replies are not crossed, and runs counts one handler run per call.
TEST(Bridge, CallsRunOnTheWorkerPoolEachGetTheirOwnAnswerOnce) {
  BridgeFixture f(testing_support::Threads::pool);
  std::atomic<int> runs{0};
  CommandSet echo;
  echo.add_sync("version", RunOn::worker, arg::fields(arg::required("n", arg::Any{})), [&runs](Call&, Json n) -> Result<Json> {
    ++runs;
    return n;
  });
  // The family is added through on_main, the thread where the bridge is used in pool mode.
  f.executor.on_main([&] { f.bridge.add_family("app", std::move(echo)); });
  constexpr int calls = 400;
  std::vector<std::future<Response>> answers;
  for (int n = 0; n < calls; ++n)
    answers.push_back(f.post(BridgeFixture::request(encode("plugin:app|version"), "{\"n\":" + std::to_string(n) + "}")));
  for (int n = 0; n < calls; ++n) {
    auto r = answers[n].get();
    EXPECT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, std::to_string(n));
  }
  EXPECT_EQ(runs, calls);
}

// started tells the test the handler has begun; release keeps it blocked until the family has been
// replaced.
TEST(Bridge, AFamilyReplacedWhileItsCallRunsStaysAliveForIt) {
  BridgeFixture f(testing_support::Threads::pool);
  std::promise<void> started, release;
  CommandSet old_set;
  old_set.add_sync("version", RunOn::worker, [&, gate = release.get_future().share()](Call&) -> Result<Json> {
    started.set_value();
    gate.wait();
    return "old";
  });
  f.executor.on_main([&] { f.bridge.add_family("app", std::move(old_set)); });
  auto first = f.post(BridgeFixture::request(encode("plugin:app|version")));
  started.get_future().wait();
  // The running call now holds the only reference to the old commands.
  CommandSet new_set;
  new_set.add_sync("version", RunOn::worker, [](Call&) -> Result<Json> { return "new"; });
  // The family is replaced while the old handler blocks, so that handler's Call must keep the old
  // commands alive.
  f.executor.on_main([&] { f.bridge.add_family("app", std::move(new_set)); });
  release.set_value();
  EXPECT_EQ(first.get().body, "\"old\"");
  // Calls made after the replacement reach the new set.
  EXPECT_EQ(f.send(BridgeFixture::request(encode("plugin:app|version"))).body, "\"new\"");
}

// Runs posted work only when asked, so a test decides what finishes first.
class QueuedExecutor final : public Executor {
 public:
  void post_main(std::function<void()> fn) override { main.push_back(std::move(fn)); }
  void post_worker(std::function<void()> fn) override { workers.push_back(std::move(fn)); }
  // Moves the list out before running it. Tasks posted while it runs wait for the next run_all
  // instead of joining this one.
  static void run_all(std::vector<std::function<void()>>& tasks) {
    auto now = std::move(tasks);
    tasks.clear();
    for (auto& t : now) t();
  }
  // Posted work in posting order, one queue per kind of thread.
  std::vector<std::function<void()>> main, workers;
};

// A body above the inline parse limit is parsed on a worker. The small call behind it must wait,
// so main commands still start in arrival order.
TEST(Bridge, LargeArgumentsAreParsedOffTheMainThreadYetMainCommandsStartInArrivalOrder) {
  auto table = testing_support::small_table();
  QueuedExecutor executor;
  Bridge bridge{table, *Url::parse(std::string(testing_support::origin) + "/"), {"velmora"}, executor,
                [](const std::string&, std::string) {}, "launch-key"};
  std::vector<std::string> started;
  CommandSet window;
  window.add_sync("title", RunOn::main, arg::fields(arg::required("n", arg::Text{})), [&](Call&, std::string n) -> Result<Json> {
    started.push_back(n.substr(0, 5));
    return n;  // a large answer is encoded by a worker
  });
  bridge.add_family("window", std::move(window));

  std::vector<Response> answers;
  auto send = [&](std::string n) {
    auto body = Json{{"n", n}}.dump();
    bridge.handle(BridgeFixture::request(encode("plugin:window|title"), body),
                  Reply([&](Response r) { answers.push_back(std::move(r)); }));
  };
  std::string large = "large" + std::string(128 * 1024, 'x');  // above both limits
  send(large);
  send("small");
  // Nothing has started: the large call waits for a worker, the small one for it.
  EXPECT_TRUE(started.empty());
  // Only one task reached the workers: the large body's parse.
  ASSERT_EQ(executor.workers.size(), 1u);
  QueuedExecutor::run_all(executor.workers);  // parses
  EXPECT_TRUE(started.empty());
  QueuedExecutor::run_all(executor.main);     // both start, in order
  EXPECT_EQ(started, (std::vector<std::string>{"large", "small"}));
  // The small answer was encoded at once, the large one waits for a worker.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "\"small\"");
  QueuedExecutor::run_all(executor.workers);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].body, Json(large).dump());

  // A refused large argument does not hold back the calls after it.
  bridge.handle(BridgeFixture::request(encode("plugin:window|title"), "{\"n\":" + std::string(inline_parse_limit, ' ') + "[}"),
                Reply([&](Response r) { answers.push_back(std::move(r)); }));
  send("after");
  QueuedExecutor::run_all(executor.workers);
  QueuedExecutor::run_all(executor.main);
  // Answers 2 and 3 are the refused body and "after", in that order.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_TRUE(answers[2].body.starts_with("invalid JSON arguments: ")) << answers[2].body;
  EXPECT_EQ(answers[3].body, "\"after\"");
}

// Label globs are case-sensitive and must match the whole label; '*' also matches empty text. An
// unclosed '[' does not compile.
TEST(Patterns, GlobsAndUrlPatterns) {
  struct GlobCase {
    const char* pattern;
    const char* text;
    bool match;
  } globs[] = {{"main", "main", true},   {"main", "Main", false}, {"main", "main2", false}, {"m*", "main", true},
               {"m?in", "main", true},   {"m[a-c]in", "main", true}, {"m[!a]in", "main", false}, {"*", "", true},
               {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}};
  for (const auto& c : globs) EXPECT_EQ(LabelPattern::compile(c.pattern)->matches(c.text), c.match) << c.pattern << " " << c.text;
  EXPECT_FALSE(LabelPattern::compile("main["));

  // A URL pattern fixes scheme, host and port. Host case is ignored and :443 counts as the https
  // default. A host that only starts with the real one does not match.
  auto remote = UrlPattern::compile("https://archive.example.org/*");
  ASSERT_TRUE(remote);
  for (auto url : {"https://archive.example.org/", "https://archive.example.org/a/b?c=d#e", "https://ARCHIVE.example.org:443/x"})
    EXPECT_TRUE(remote->matches(*Url::parse(url))) << url;
  for (auto url : {"http://archive.example.org/", "https://archive.example.org:8443/", "https://evil.example.org/",
                   "https://archive.example.org.evil.example/"})
    EXPECT_FALSE(remote->matches(*Url::parse(url))) << url;
  // Path parameters and a pattern without a scheme are refused when compiling.
  EXPECT_FALSE(UrlPattern::compile("https://a.example/:id"));
  EXPECT_FALSE(UrlPattern::compile("no-scheme/*"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Commands state their arguments once; what the reader makes of a call.
TEST(Arguments, DeclaredFieldsAreReadInOrderAndAnyOtherKeyIsRefused) {
  // rid names a resource filed under web view main; the Held reader looks it up again.
  ResourceTable resources;
  const auto rid = resources.add({.webview_label = "main"}, std::make_shared<Resource>());
  CommandSet set;
  // Each reader fills one handler parameter in order. required must be present and not null;
  // optional gives nullopt when absent; defaulted gives its default; present accepts null; object
  // reads nested fields into a tuple.
  set.add_sync("read", RunOn::main,
               arg::fields(arg::required("rid", arg::Rid{}), arg::optional("note", arg::Text{}),
                           arg::defaulted("deep", arg::Flag{}, false), arg::present("value", arg::Any{}),
                           arg::object("options", arg::defaulted("fast", arg::Flag{}, true))),
               [](Call&, std::uint32_t rid, std::optional<std::string> note, bool deep, Json value,
                  std::tuple<bool> options) -> Result<Json> {
                 return Json{{"rid", rid}, {"note", note ? Json(*note) : Json(nullptr)}, {"deep", deep},
                             {"value", value}, {"fast", std::get<0>(options)}};
               });
  set.add_sync("none", RunOn::main, [](Call&) -> Result<Json> { return "ran"; });
  set.add_sync("held", RunOn::main, arg::fields(arg::required("rid", arg::Held<Resource>{&resources})),
               [](Call&, std::shared_ptr<Resource>) -> Result<Json> { return "found"; });
  // Calls the handler directly, without the bridge, and returns the body of the reply it sets.
  auto run = [&set](std::string_view command, Json args) {
    Response answer;
    Call call;
    call.args = std::move(args);
    call.reply = Reply([&answer](Response r) { answer = std::move(r); });
    set.find(command)->handler(std::move(call));
    return answer.body;
  };

  // Defaults fill deep and fast, the absent note comes out as null, and the expected text lists
  // keys in sorted order.
  EXPECT_EQ(run("read", {{"rid", 7}, {"value", nullptr}}), R"({"deep":false,"fast":true,"note":null,"rid":7,"value":null})");
  EXPECT_EQ(run("read", {{"rid", 7}, {"note", "n"}, {"deep", true}, {"value", {1}}, {"options", {{"fast", false}}}}),
            R"({"deep":true,"fast":false,"note":"n","rid":7,"value":[1]})");
  EXPECT_EQ(run("none", nullptr), "\"ran\"");
  EXPECT_EQ(run("held", {{"rid", rid}}), "\"found\"");

  struct Case {
    std::string_view command;
    Json args;
    std::string error;
  } refused[] = {
      // Unknown keys go first, then the fields in the order stated.
      {"read", {{"rid", "x"}, {"extra", 1}}, "invalid args for command: unknown key extra"},
      {"none", {{"label", "main"}}, "invalid args for command: unknown key label"},
      {"read", {{"note", 5}}, "invalid args for command: missing required key rid"},
      {"read", {{"rid", nullptr}, {"value", 1}}, "invalid args for command: missing required key rid"},
      {"read", {{"rid", -1}, {"value", 1}}, "invalid args for command: rid must be a non-negative integer"},
      {"read", {{"rid", 4294967296}, {"value", 1}}, "resource id 4294967296 is invalid"},
      {"read", {{"rid", 1}, {"note", 5}}, "invalid args for command: note must be a string"},
      {"read", {{"rid", 1}, {"deep", "yes"}}, "invalid args for command: deep must be a boolean"},
      // Null is a value for a field that must be present, but absence is not.
      {"read", {{"rid", 1}}, "invalid args for command: missing required key value"},
      {"read", {{"rid", 1}, {"value", 1}, {"options", 3}}, "invalid args for command: options must be an object"},
      {"read", {{"rid", 1}, {"value", 1}, {"options", {{"slow", true}}}}, "invalid args for command: unknown key slow"},
      {"held", {{"rid", rid + 1}}, "resource id " + std::to_string(rid + 1) + " is invalid"},
  };
  // 4294967296 is 2^32, one past the largest uint32. It is refused as an invalid resource id, not
  // as a type error.
  for (const auto& c : refused) EXPECT_EQ(run(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

// An answer still being written, as the engine reads it: 8 KiB at a time,
// from the main loop, while a connection's thread writes pieces of any size.
TEST(BodyStream, AReaderGetsEveryByteInOrderWhetherItWaitsOrNot) {
  // The writer's pieces, 1 to 30000 bytes, differ from the reader's 8192, so pieces split across
  // reads and reads span pieces.
  BodyStream body;
  std::string written;
  // 400 runs of one repeated letter, 1 to 20000 long, so a misplaced piece shows up in the
  // comparison.
  for (int i = 0; i < 400; ++i) written += std::string(1 + (i * 7919) % 20000, static_cast<char>('a' + i % 26));
  std::thread writer([&] {
    for (std::size_t at = 0, i = 0; at < written.size(); ++i) {
      std::size_t n = std::min(written.size() - at, 1 + (i * 104729) % 30000);
      body.write(written.substr(at, n));
      at += n;
      if (i % 16 == 0) std::this_thread::yield();
    }
    body.close();
  });
  std::string read;
  for (;;) {
    char buffer[8192];
    std::promise<std::size_t> arrived;
    // read returns a count at once when bytes are ready. Otherwise it returns nothing and later
    // passes the count to the callback, 0 meaning the stream ended.
    auto n = body.read(buffer, sizeof buffer, [&](std::size_t count) { arrived.set_value(count); });
    if (!n) {
      auto later = arrived.get_future();
      // A bounded wait, so a lost wake-up fails the test instead of hanging it.
      ASSERT_EQ(later.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the writer never woke the reader";
      n = later.get();
    }
    // 0 bytes marks the end, which follows close.
    if (*n == 0) break;
    read.append(buffer, *n);
  }
  writer.join();
  EXPECT_EQ(read.size(), written.size());
  EXPECT_TRUE(read == written);
}

TEST(BodyStream, AWaitingReaderLearnsOfTheEndAndABlockingReaderOfTheBytes) {
  BodyStream body;
  char buffer[16];
  std::optional<std::size_t> told;
  // On an empty open stream read waits; close then wakes it with 0.
  EXPECT_FALSE(body.read(buffer, sizeof buffer, [&](std::size_t n) { told = n; }));
  body.close();
  EXPECT_EQ(told, 0u);
  // After close, read answers 0 at once and never calls the callback.
  EXPECT_EQ(body.read(buffer, sizeof buffer, [](std::size_t) { ADD_FAILURE() << "nothing to wait for"; }), 0u);

  BodyStream later;
  std::thread writer([&] {
    later.write("rows");
    later.close();
  });
  std::string got;
  while (std::size_t n = later.read_waiting(buffer, 3)) got.append(buffer, n);
  writer.join();
  EXPECT_EQ(got, "rows");
}

}  // namespace
}  // namespace velmora
