// What pages may ask of the open, save and message dialogs.
#include <gtest/gtest.h>

#include "plugin_host.h"
#include "plugins/dialog/dialog_options.h"

namespace velmora {
namespace {
using testing_support::call_with;

TEST(DialogOptions, OpenAndSave) {
  // call_with turns the Json into a call's arguments, which is the form the parsers read.
  auto open = parse_open_options(call_with(Json{{"title", "Choose"},
                                      {"multiple", true},
                                      {"directory", false},
                                      {"defaultPath", "/home/u/letters"},
                                      {"filters", {{{"name", "Text"}, {"extensions", {"txt", ".md"}}}}}}));
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_EQ(open->title, "Choose");
  EXPECT_TRUE(open->multiple);
  EXPECT_EQ(open->default_path, std::filesystem::path("/home/u/letters"));
  ASSERT_EQ(open->filters.size(), 1u);
  // The leading dot of ".md" is stripped, so every extension is stored bare.
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"txt", "md"}));

  auto empty = parse_open_options(call_with(Json::object()));
  ASSERT_TRUE(empty);
  // With an empty object, every optional field is absent and every flag is false.
  EXPECT_FALSE(empty->title || empty->default_path || empty->multiple || empty->directory);

  struct Case {
    Json args;
    std::string error;
  } refused[] = {
      {Json{{"multiple", "yes"}}, "invalid args for command: multiple must be a boolean"},
      {Json{{"filters", {{{"name", "Text"}, {"extensions", {""}}}}}},
       "invalid args for command: filter extensions must be non-empty strings"},
      {Json{{"recursive", true}}, "invalid args for command: unknown key recursive"},
      {Json::array(), "invalid args for command: expected an object"},
  };
  // Messages are compared whole; each begins with "invalid args for command: ".
  for (const auto& c : refused) EXPECT_EQ(parse_open_options(call_with(c.args)).error().message, c.error) << c.args.dump();
  // Only open chooses folders or several files.
  EXPECT_EQ(parse_save_options(call_with(Json{{"multiple", true}})).error().message,
            "invalid args for command: unknown key multiple");
}

// In every case the first button is the affirmative one, and dismissing the dialog yields the last
// button's label: Cancel, No, the custom cancel or no label, or the sole OK.
TEST(DialogOptions, MessageButtonsAndWhatDismissingMeans) {
  struct Case {
    Json buttons;
    std::vector<std::string> labels;
    std::string dismissed;
  } cases[] = {
      {nullptr, {"OK"}, "OK"},
      {"Ok", {"OK"}, "OK"},
      {"OkCancel", {"OK", "Cancel"}, "Cancel"},
      {"YesNo", {"Yes", "No"}, "No"},
      {"YesNoCancel", {"Yes", "No", "Cancel"}, "Cancel"},
      {Json{{"ok", "Send"}, {"cancel", "Keep editing"}}, {"Send", "Keep editing"}, "Keep editing"},
      {Json{{"yes", "Archive"}, {"no", "Delete"}}, {"Archive", "Delete"}, "Delete"},
  };
  for (const auto& c : cases) {
    Json args{{"message", "Archive the letter?"}};
    // A null buttons value stands for a call that sends no "buttons" key at all, which gives a
    // single OK button.
    if (!c.buttons.is_null()) args["buttons"] = c.buttons;
    auto o = parse_message_options(call_with(args));
    ASSERT_TRUE(o) << o.error().message;
    std::vector<std::string> labels;
    for (const auto& b : o->buttons) labels.push_back(b.label);
    EXPECT_EQ(labels, c.labels) << c.buttons.dump();
    EXPECT_TRUE(o->buttons.front().affirmative);
    EXPECT_EQ(o->dismissed, c.dismissed) << c.buttons.dump();
  }

  struct Refused {
    Json args;
    std::string error;
  } refused[] = {
      {Json{{"title", "t"}}, "invalid args for command: missing required key message"},
      {Json{{"message", "m"}, {"kind", "question"}}, "invalid args for command: kind must be info, warning or error"},
      {Json{{"message", "m"}, {"buttons", "Maybe"}}, "invalid args for command: unknown buttons Maybe"},
      {Json{{"message", "m"}, {"buttons", {{"cancel", "C"}}}}, "invalid args for command: buttons need exactly one of ok and yes"},
      {Json{{"message", "m"}, {"buttons", {{"ok", "O"}, {"no", "N"}}}}, "invalid args for command: buttons cannot mix ok and no"},
  };
  // A custom set needs exactly one of ok and yes, and cannot pair ok with no.
  for (const auto& c : refused) EXPECT_EQ(parse_message_options(call_with(c.args)).error().message, c.error) << c.args.dump();
}

// Each letter becomes a bracket holding its lower- and upper-case forms, while digits and dots
// stay as they are; "mp3" becomes "*.[mM][pP]3". A lone "*" stays a wildcard, but a "*" inside an
// extension becomes [*] and matches only a literal star.
TEST(DialogOptions, ExtensionPatternsIgnoreLetterCase) {
  EXPECT_EQ(extension_pattern("txt"), "*.[tT][xX][tT]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_pattern("*"), "*");
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");
}

}  // namespace
}  // namespace velmora
