// The file-system commands on real files inside a picked folder.
#include <gtest/gtest.h>

#include <fstream>

#include "plugin_host.h"
#include "temp_dir.h"
#include "plugins/fs/fs_plugin.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using testing_support::PluginHost;

class FsCommands : public ::testing::Test {
 protected:
  // The true flag grants the picked folder together with everything below it, which every path
  // built by at() relies on.
  void SetUp() override {
    fs::create_directories(dir / "picked/sub");
    host.add(fs_plugin());
    host.granted_paths().grant(dir / "picked", true);
  }

  std::string at(std::string_view name) { return (dir / "picked" / name).string(); }
  void write(std::string_view name, std::string_view content) {
    // Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
    // statement, so the file is complete before the next call reads it.
    std::ofstream(at(name), std::ios::binary) << content;
  }
  PluginHost::Answer call(std::string_view command, Json args) { return host.call("fs", command, std::move(args)); }

  TempDir scratch{"velmora-fs"};
  // Members initialise in declaration order, so scratch must stay above dir, which reads its path.
  fs::path dir = fs::canonical(scratch.path());  // compared with resolved paths
  PluginHost host;
};

TEST_F(FsCommands, ReadsFilesAsBytesAndText) {
  // The length-taking constructor keeps the embedded NUL; without it the string would stop after
  // "a".
  write("letter.bin", std::string("a\0b\xff", 4));
  auto bytes = call("read_file", {{"path", at("letter.bin")}});
  ASSERT_TRUE(bytes.ok) << bytes.body;
  EXPECT_EQ(bytes.body, std::string("a\0b\xff", 4));
  // Bytes that are not UTF-8 reach the page as U+FFFD, not as broken JSON.
  auto text = call("read_text_file", {{"path", at("letter.bin")}});
  ASSERT_TRUE(text.ok) << text.body;
  // The lone 0xFF becomes the three UTF-8 bytes of U+FFFD, so four bytes in give six out.
  EXPECT_EQ(text.json(), std::string("a\0b\xEF\xBF\xBD", 6));

  EXPECT_EQ(call("read_file", {{"path", at("missing.txt")}}).body,
            "cannot open " + at("missing.txt") + ": No such file or directory");
  // A picked folder is not a file to read.
  EXPECT_EQ(call("read_text_file", {{"path", at("sub")}}).body, "reading the file failed: Is a directory");
  // read_text_file_lines refuses the folder when opening, read_text_file only when reading, hence
  // the two wordings.
  EXPECT_EQ(call("read_text_file_lines", {{"path", at("sub")}}).body, "cannot open " + at("sub") + ": Is a directory");
  EXPECT_EQ(call("read_file", {}).body, "invalid args for command: missing required key path");
}

TEST_F(FsCommands, DirectoriesAndExistence) {
  write("b.txt", "");
  write("a.txt", "");
  EXPECT_EQ(call("exists", {{"path", at("a.txt")}}).json(), true);
  EXPECT_EQ(call("exists", {{"path", at("nope.txt")}}).json(), false);

  // Without the recursive option the missing parent x makes mkdir fail.
  EXPECT_FALSE(call("mkdir", {{"path", at("x/y")}}).ok);  // parent missing
  EXPECT_TRUE(call("mkdir", {{"path", at("x/y")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(at("x/y")));
  // x now exists, so mkdir fails; only the start of the message is fixed, and position 0 checks
  // that prefix.
  EXPECT_EQ(call("mkdir", {{"path", at("x")}}).body.find("cannot create directory " + at("x")), 0u);

  // at("") names the picked folder itself.
  auto listing = call("read_dir", {{"path", at("")}});
  ASSERT_TRUE(listing.ok) << listing.body;
  Json expected = Json::array();
  // b.txt is written before a.txt, yet the listing must come in name order, and the entry made by
  // mkdir is a directory.
  for (auto [name, is_dir] : {std::pair{"a.txt", false}, {"b.txt", false}, {"sub", true}, {"x", true}})
    expected.push_back({{"name", name}, {"isDirectory", is_dir}, {"isFile", !is_dir}, {"isSymlink", false}});
  EXPECT_EQ(listing.json(), expected);
}

TEST_F(FsCommands, LinesComeInChunksThroughAResourceId) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"\n", {""}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\n\nthree\n", {"one", "", "three"}},
  };
  for (const auto& c : cases) {
    write("lines.txt", c.content);
    auto rid = call("read_text_file_lines", {{"path", at("lines.txt")}});
    ASSERT_TRUE(rid.ok) << rid.body;
    auto next = call("read_text_file_lines_next", {{"rid", rid.json()}});
    ASSERT_TRUE(next.ok) << next.body;
    // Each of these inputs fits in one chunk, so the first next call already reports done; a
    // trailing newline adds no empty line and "\r\n" ends a line like "\n".
    EXPECT_EQ(next.json(), (Json{{"lines", c.lines}, {"done", true}})) << Json(c.content).dump();
  }
  // Each of the six readers above was closed on reaching done.
  EXPECT_EQ(host.resources().size(), 0u) << "a reader read to the end is closed";

  std::string many;
  // 2500 lines arrive as chunks of at most 1000: 1000, 1000, then 500 with done.
  for (int i = 0; i < 2500; ++i) many += std::to_string(i) + "\n";
  write("many.txt", many);
  auto rid = call("read_text_file_lines", {{"path", at("many.txt")}}).json();
  std::vector<std::size_t> sizes;
  std::vector<std::string> all;
  for (bool done = false; !done;) {
    auto chunk = call("read_text_file_lines_next", {{"rid", rid}}).json();
    sizes.push_back(chunk["lines"].size());
    for (auto& l : chunk["lines"]) all.push_back(l);
    done = chunk["done"];
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(all.front(), "0");
  EXPECT_EQ(all.back(), "2499");
  // Once done was reported the id is released, so asking again names it invalid.
  EXPECT_EQ(call("read_text_file_lines_next", {{"rid", rid}}).body,
            "resource id " + rid.dump() + " is invalid");
}

// No granted command opens a file; read and write answer for files that
// open or create handed out.
TEST_F(FsCommands, ReadAndWriteOnOpenFiles) {
  auto rid = call("create", {{"path", at("new.txt")}});
  ASSERT_TRUE(rid.ok) << rid.body;
  std::vector<std::uint8_t> bytes{'h', 'e', 'l', 'l', 'o'};
  // The bytes go as the raw body and the id from create as text in the last argument.
  auto written = host.call("fs", "write", Json::object(), bytes, {{"rid", rid.body}});
  ASSERT_TRUE(written.ok) << written.body;
  EXPECT_EQ(written.json(), 5);
  // The writer is closed here, before the same file is opened again for reading.
  EXPECT_TRUE(host.resources().close(rid.json().get<std::uint32_t>()));

  auto reader = call("open", {{"path", at("new.txt")}}).json();
  // Each read continues where the last stopped: three bytes, then the remaining two, then an empty
  // body at the end.
  EXPECT_EQ(call("read", {{"rid", reader}, {"len", 3}}).body, "hel");
  EXPECT_EQ(call("read", {{"rid", reader}, {"len", 100}}).body, "lo");
  EXPECT_EQ(call("read", {{"rid", reader}, {"len", 100}}).body, "");
  // A file opened for reading only cannot be written.
  EXPECT_EQ(host.call("fs", "write", Json::object(), bytes, {{"rid", reader.dump()}}).body.find("writing the file failed"),
            0u);

  write("lines.txt", "a\n");
  auto lines = call("read_text_file_lines", {{"path", at("lines.txt")}}).json();
  // A lines reader is a resource of another kind, so read refuses its id.
  EXPECT_EQ(call("read", {{"rid", lines}, {"len", 1}}).body,
            "resource id " + lines.dump() + " is not of the expected kind");
  EXPECT_EQ(call("write", {{"rid", reader}}).body, "invalid args for command: write takes the bytes as a raw body");
  // Option types are checked: "yes" is a string, not a boolean.
  EXPECT_EQ(call("open", {{"path", at("new.txt")}, {"options", {{"write", "yes"}}}}).body,
            "invalid args for command: write must be a boolean");
}

}  // namespace
}  // namespace velmora
