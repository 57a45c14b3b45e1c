// The offline page: how it is read, put into the script, and the failures
// that keep the fallback from being armed. How its text is encoded is
// json_writer_test's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/utf8.h"
#include "gtk/app.h"
#include "lib/offline.h"
#include "temp_dir.h"

namespace velmora {
namespace {

TEST(Offline, ScriptFollowsTheTemplate) {
  std::string script = offline_script("https://archive.example", "<p>\"hi\"\n</p>");
  EXPECT_EQ(script,
            "(function(){if(window.location.origin==='https://archive.example')return;"
            "document.documentElement.innerHTML=\"<p>\\\"hi\\\"\\n</p>\";})();");
  // An empty page empties the document.
  EXPECT_EQ(offline_script("http://127.0.0.1:1", ""),
            "(function(){if(window.location.origin==='http://127.0.0.1:1')return;"
            "document.documentElement.innerHTML=\"\";})();");
}

TEST(Offline, Utf8CheckIsStrict) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {std::string_view("a\0b", 3), true},  // NUL is a character
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\xa9\xba\xf4\x8f\xbf\xbf", true},
      {"caf\xe9", false},              // Latin-1
      {"\xc3", false},                 // cut short
      {"\xe2\x80", false},             // cut short
      {"\xc0\xaf", false},             // overlong "/"
      {"\xe0\x80\xaf", false},         // overlong "/"
      {"\xed\xa0\x80", false},         // a surrogate
      {"\xf4\x90\x80\x80", false},     // past U+10FFFF
      {"\x80", false},                 // a lone continuation byte
      {"\xf8\x88\x80\x80\x80", false}, // five-byte form
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

// An application laid out like an install in a temporary folder; no display
// is needed because nothing here creates a window.
class OfflineSetup : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "Resources");
  }
  std::unique_ptr<App> make_app() {
    return std::make_unique<App>(AppContext{}, PathService("health.velmora.test", root_ / "bin" / "velmora"),
                                 std::vector<std::unique_ptr<Plugin>>{}, nullptr);
  }
  void write_page(std::string_view bytes) {
    std::ofstream(root_ / "Resources" / "offline.html", std::ios::binary) << bytes;
  }
  TempDir dir_{"velmora-offline"};
  const std::filesystem::path& root_ = dir_.path();
};

TEST_F(OfflineSetup, ReportsWhyTheFallbackCannotBeArmed) {
  auto app = make_app();
  auto error_of = [&] {
    auto armed = setup_offline_fallback(*app);
    return armed ? std::string("armed") : armed.error().message;
  };
  EXPECT_EQ(error_of(), "No such file or directory (os error 2)");
  std::filesystem::create_directory(root_ / "Resources" / "offline.html");
  EXPECT_EQ(error_of(), "Is a directory (os error 21)");
  std::filesystem::remove(root_ / "Resources" / "offline.html");
  write_page("<p>caf\xe9</p>");
  EXPECT_EQ(error_of(), "stream did not contain valid UTF-8");
  // A readable page, but no window to put it in.
  write_page("<p>offline</p>");
  EXPECT_EQ(error_of(), "main window not found");
}

}  // namespace
}  // namespace velmora
