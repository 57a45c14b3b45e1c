// The watch that bounds quitting: a signal is heard without any event loop
// running, and an exit that overruns its time is cut short.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include "gtk/quit_watch.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;

struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  std::function<void()> note(std::string what) {
    return [this, what] {
      std::lock_guard lock(mutex);
      seen.push_back(what);
      changed.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= count; });
    return seen;
  }
};

void (*current_handler(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(QuitWatch, ASignalAsksToQuitAndStartsTheDeadline) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto before = current_handler(sig);
    Record record;
    {
      QuitWatch watch(milliseconds(20), record.note("signal"), record.note("overrun"));
      watch.catch_signals();
      // Nothing runs an event loop here: the watch hears it on its own.
      ASSERT_EQ(std::raise(sig), 0);
      EXPECT_EQ(record.wait_for(2), (std::vector<std::string>{"signal", "overrun"}));
    }
    EXPECT_EQ(current_handler(sig), before) << "the old handler is back";
  }
}

TEST(QuitWatch, AQuitByOtherMeansStartsTheDeadlineToo) {
  Record record;
  QuitWatch watch(milliseconds(20), record.note("signal"), record.note("overrun"));
  watch.arm();
  watch.arm();
  EXPECT_EQ(record.wait_for(1), std::vector<std::string>{"overrun"});
}

}  // namespace
}  // namespace velmora
