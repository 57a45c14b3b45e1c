// Start-up's failure paths, with the platform seam replaced where a failure
// cannot be provoked for real.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "lib/startup.h"

namespace velmora {
namespace {

// A plugin whose name is set by the test and whose tag tells apart two plugins of one name; its
// initialize does nothing and succeeds.
class NamedPlugin final : public Plugin {
 public:
  NamedPlugin(std::string name, int tag) : name_(std::move(name)), tag(tag) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(Runtime&, const Json*, CommandSet&) override { return {}; }
  std::string name_;
  int tag;
};

TEST(Startup, RegisteringASecondPluginOfOneNameKeepsTheLaterAtTheEnd) {
  AppBuilder b = new_app_builder();
  register_plugin(b, std::make_unique<NamedPlugin>("fs", 1));
  register_plugin(b, std::make_unique<NamedPlugin>("sql", 2));
  // Registering "fs" again is expected to drop the earlier "fs" (tag 1) and append this one, so
  // the list goes from fs,sql to sql,fs rather than growing to three.
  register_plugin(b, std::make_unique<NamedPlugin>("fs", 3));
  ASSERT_EQ(b.plugins.size(), 2u);
  EXPECT_EQ(b.plugins[0]->name(), "sql");
  EXPECT_EQ(b.plugins[1]->name(), "fs");
  // The cast holds because every plugin in this builder is a NamedPlugin; tag 3 shows the later
  // registration was kept, not the first.
  EXPECT_EQ(static_cast<NamedPlugin&>(*b.plugins[1]).tag, 3);
}

TEST(StartupDeathTest, RunRegistersTheSevenPluginsInOrderAndReportsARunFailure) {
  StartupSeam seam = default_startup_seam();
  // Replaces the application runner so no real application starts. It returns the plugin names,
  // each followed by a comma, as the error text, and appends a note when the setup hook is
  // missing, which would break the match below.
  seam.run_app = [](AppBuilder b, AppContext) -> Error {
    std::string names;
    for (auto& p : b.plugins) names += std::string(p->name()) + ",";
    if (!b.setup_hook) names += " (no setup hook)";
    return Error{names};
  };
  // The exit code and the exact text show that run reports the runner's error and exits. The
  // expected text also fixes the order in which the seven plugins were registered.
  EXPECT_EXIT(run(seam), testing::ExitedWithCode(101),
              "^error while running the Velmora application: fs,dialog,store,sql,updater,shell,notification,\n$");
}

TEST(StartupDeathTest, ThreadThatCannotBeCreatedExits101) {
  StartupSeam seam = default_startup_seam();
  // Every thread creation fails, so start-up must report this error behind a prefix naming the 8
  // MiB stack.
  seam.run_thread = [](const std::string&, std::size_t, std::function<void()>) -> Result<void> {
    return fail("Resource temporarily unavailable (os error 11)");
  };
  EXPECT_EXIT(run(seam), testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n$");
}

TEST(StartupDeathTest, ContextThatFailsToBuildGivesTwoReportsAndExits101) {
  StartupSeam seam = default_startup_seam();
  seam.build_context = [](AssetTable) -> Result<AppContext> { return fail("invalid URL pattern \"main[\""); };
  seam.run_app = [](AppBuilder, AppContext) -> Error {
    // Aborting would be a different death from exit code 101, so reaching this line fails the
    // test.
    std::abort();  // never reached: no application is built after a failed context
  };
  EXPECT_EXIT(run(seam), testing::ExitedWithCode(101),
              // The place is named within the project, not on the build machine.
              "^thread 'generated start-up context maker' failed at src/lib/startup.cpp:[0-9]+:[0-9]+:\n"
              "invalid URL pattern \"main\\[\"\n"
              "fatal: failed to create the generated start-up context\n$");
  // Pins the lengths of the shared constants. The 32-character thread name is longer than Linux
  // keeps, which is why the thread test compares only a prefix.
  EXPECT_EQ(context_failed_line.size(), 55u);
  EXPECT_EQ(context_thread_name.size(), 32u);
}

TEST(Startup, ContextThreadHasItsNameAndAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  // Runs the body on a thread made by the real seam with the context thread's name and stack size,
  // and records what that thread sees of itself.
  auto ok = default_startup_seam().run_thread(std::string(context_thread_name), context_thread_stack, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  // Linux keeps at most 15 characters of a thread name plus the terminator, so only that prefix
  // can be compared.
  EXPECT_EQ(std::string(name), std::string(context_thread_name.substr(0, 15)));
}

TEST(StartupDeathTest, FailedAllocationReportsItsSizeAndAborts) {
  // Sizes go through a volatile, so the compiler cannot see them coming.
  struct Case {
    const char* what;
    void* (*allocate)(std::size_t);
    std::size_t size;
  };
  // Each size is far beyond what can be allocated. Aligned forms near SIZE_MAX check that the size
  // is not rounded up past the top before the request is made.
  const Case cases[] = {
      {"plain", [](std::size_t n) { return ::operator new(n); }, SIZE_MAX / 4},
      {"plain array", [](std::size_t n) { return ::operator new[](n); }, SIZE_MAX / 4},
      {"aligned", [](std::size_t n) { return ::operator new(n, std::align_val_t{64}); }, SIZE_MAX / 4},
      // Rounded up to the alignment, these sizes would wrap to a tiny block.
      {"aligned, near the top", [](std::size_t n) { return ::operator new(n, std::align_val_t{64}); }, SIZE_MAX - 1},
      {"aligned array, near the top", [](std::size_t n) { return ::operator new[](n, std::align_val_t{4096}); },
       SIZE_MAX - 4094},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The message must carry the size as requested, for example SIZE_MAX - 4094 for the
    // 4096-aligned array, not a rounded or wrapped one.
    EXPECT_DEATH(
        {
          volatile std::size_t size = c.size;
          void* p = c.allocate(size);
          std::free(p);
        },
        "^memory allocation of " + std::to_string(c.size) + " bytes failed\n");
  }
}

// A caller that asked for the nothrow form checks for null itself.
TEST(StartupTest, NothrowAllocationsThatFailReturnNull) {
  // The same sizes that end the process through the throwing forms must make the nothrow forms
  // return null instead.
  volatile std::size_t huge = SIZE_MAX / 4, near_top = SIZE_MAX - 1;
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(near_top, std::align_val_t{64}, std::nothrow), nullptr);
  // A small nothrow request still succeeds, so the nulls above come from the sizes and not from a
  // nothrow form that always fails.
  void* p = ::operator new[](16, std::nothrow);
  ASSERT_NE(p, nullptr);
  ::operator delete[](p);
}

}  // namespace
}  // namespace velmora
