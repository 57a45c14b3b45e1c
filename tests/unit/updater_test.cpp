// The updater against a real loopback HTTPS server, with a key pair and a
// certificate authority made for this run, and archives made here.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "plugins/updater/update_service.h"

// Declared here so that every process spawned below (the key script, minisign and the update
// server) gets this process's environment unchanged.
extern char** environ;

namespace velmora {
namespace {
namespace fs = std::filesystem;

// The macro must expand to the root of the source tree: the key script and the update server
// script are both found relative to it.
std::string source_dir() { return VELMORA_TEST_SOURCE_DIR; }

// Runs a program looked up on PATH and blocks until it ends. Returns its exit code, or -1 when it
// could not be spawned or did not exit normally, so callers just compare the result with 0.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers but does not write through them. argv outlives the
  // child's start because waitpid follows in this same call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file as raw bytes, so archives and signature files come back exactly as written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent folders are created first, so a test can write straight to a nested path such as
// app/bin/velmora in a folder that does not exist yet.
void write_file(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Standard base64 with padding, the form the release signature and the configured public key are
// given in.
std::string base64(std::string_view data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN counts a terminating NUL, which is dropped here. For example, 3
  // input bytes give 4 characters plus the NUL, a length of 5 that is cut to 4.
  out.resize(out.size() - 1);
  return out;
}

// One tar entry as a test writes it.
struct Entry {
  std::string path;
  // Sets the kind of entry; AE_IFDIR, AE_IFLNK, AE_IFCHR and AE_IFIFO make the other kinds the
  // hostile cases need.
  unsigned type = AE_IFREG;
  std::string content;
  std::string link;  // symbolic link target
  std::string hardlink;
  // The tests pass 0644, 0700 and 0600 here to check that install sets modes of its own instead of
  // keeping these.
  unsigned perm = 0755;
};

// Writes a pax-restricted tar, gzip-filtered unless gzip is false; an uncompressed archive is how
// the "not gzip-compressed" case is made. An ASSERT failure returns from this function only, not
// from the test.
void make_tgz(const fs::path& file, const std::vector<Entry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  // The filter has to be added before the archive is opened for it to apply.
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // A character-device entry is given a device number, so the archive holds a complete device
    // node for the updater to refuse.
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // Only regular files that are not hard links carry data. For example, {"app/passwd", AE_IFREG,
    // "", "", "/etc/passwd"} is written with size 0, and so are directories and links.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.empty() ? e.content.size() : 0);
    archive_write_header(a, entry);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes out what is still buffered, including the gzip trailer, before the handle is
  // freed.
  archive_write_close(a);
  archive_write_free(a);
}

// Every path below a folder with its kind and contents (and with `modes`,
// its mode in octal).
std::map<std::string, std::string> snapshot(const fs::path& root, bool modes = false) {
  // A sorted map, so two snapshots compare equal whatever order the directory walk visits entries
  // in.
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    auto key = fs::relative(item.path(), root).string();
    // The link test comes first because is_directory follows links: a link to a folder would
    // otherwise be recorded as "dir".
    if (item.is_symlink()) tree[key] = "link:" + fs::read_symlink(item.path()).string();
    else if (item.is_directory()) tree[key] = "dir";
    else tree[key] = "file:" + read_file(item.path());
    if (modes) {
      struct stat st {};
      // lstat takes the mode of a link itself, not of its target.
      lstat(item.path().c_str(), &st);
      char octal[8];
      // Keeps the permission, setuid, setgid and sticky bits, formatted as in " 0755", which gives
      // keys such as "file:notes 0644". The 8-byte buffer fits the space, four digits and the NUL.
      std::snprintf(octal, sizeof octal, " %04o", st.st_mode & 07777);
      tree[key] += octal;
    }
  }
  return tree;
}

// Sorted, so the result can be compared with a fixed list. The tests use it to see that nothing
// but "app" (no staging folder) remains beside an installation.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The loopback update server, serving a folder; gone with the object.
class Server {
 public:
  // The child's stdin and stdout are pipes. The first integer it writes on stdout is taken as its
  // port, and the destructor later closes the pipe to its stdin.
  Server(const fs::path& root, const fs::path& keys) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from in[0] and writes to out[1], and closes the parent's ends, so each pipe
    // end is held only by its own side.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The server script from the source tree, given the folder to serve and the TLS certificate
    // and key that make_test_keys.sh wrote.
    std::string script = source_dir() + "/tests/e2e/update_server.py";
    std::vector<std::string> argv{"/usr/bin/python3", script, "--root", root.string(), "--cert",
                                  (keys / "server.pem").string(), "--key", (keys / "server.key").string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // A failure here is only recorded; the fscanf below then fails too and the port stays 0.
    EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. Otherwise the parent would itself hold the write end of
    // the port pipe, and its read would not see end of file if the server ended without writing.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* port_line = fdopen(out[0], "r");
    int port = 0;
    // Blocks until the server writes a number on stdout.
    EXPECT_EQ(fscanf(port_line, "%d", &port), 1);
    fclose(port_line);
    // A numeric loopback address over https: the server's certificate is trusted through
    // extra_ca_file in config().
    url = "https://127.0.0.1:" + std::to_string(port);
  }
  // Nothing is sent to the process but the closing of its input. The wait lasts until the server
  // ends by itself.
  ~Server() {
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::string url;

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
};

// One temporary folder, one set of keys and one server are shared by every test in the suite. They
// are held through static pointers because SetUpTestSuite runs once, before the first test.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/velmora-updater-XXXXXX";
    root_ = new fs::path(mkdtemp(pattern));
    // The script writes into keys() the files used later: server.pem and server.key for the
    // server, ca.pem for the client, and update.pub and update.key for signing.
    ASSERT_EQ(run({source_dir() + "/scripts/make_test_keys.sh", keys().string()}), 0);
    fs::create_directories(*root_ / "other");
    // A second minisign key pair, made without a password (-W). The wrong-key-id case signs with
    // it.
    ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (*root_ / "other/update.pub").string(), "-s",
                   (*root_ / "other/update.key").string()}),
              0);
    fs::create_directories(www());
    // Started after www() exists. Tests write manifests and archives into www() afterwards, and
    // each request gets the file as it is at that moment.
    server_ = new Server(www(), keys());
  }
  static void TearDownTestSuite() {
    // The server is deleted first, so its process has been waited for before its folder is
    // removed.
    delete server_;
    fs::remove_all(*root_);
    delete root_;
  }

  static fs::path keys() { return *root_ / "keys"; }
  static fs::path www() { return *root_ / "www"; }
  // For example, url("a.tgz") gives the server's base URL followed by "/a.tgz".
  static std::string url(std::string_view path) { return server_->url + "/" + std::string(path); }

  // The running version is 1.0.0-beta.1, which is also the version make_installation writes.
  // required_file is why a bundle without bin/velmora is refused.
  static UpdateConfig config(const fs::path& installation = {}) {
    UpdateConfig c;
    // The key is given as base64 of the whole public-key file, the same form as the pubkey setting
    // read by read_settings.
    c.key = *parse_minisign_public_key(base64(read_file(keys() / "update.pub")));
    c.extra_ca_file = (keys() / "ca.pem").string();
    c.current_version = *SemVer::parse("1.0.0-beta.1");
    c.installation = installation;
    c.install.required_file = "bin/velmora";
    return c;
  }

  // The signature file of `file` made by minisign, as text.
  static std::string sign(const fs::path& file, const fs::path& secret_key, bool legacy = false,
                          std::string comment = "timestamp:1700000000\tfile:update.tar.gz") {
    // minisign writes the signature next to the file, with the .minisig suffix added.
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_key.string(), "-m", file.string(), "-x", sig.string(),
                                  "-t", comment};
    // -l asks for the legacy signature format, which install must refuse.
    if (legacy) argv.push_back("-l");
    EXPECT_EQ(run(argv), 0);
    return read_file(sig);
  }

  // An installation to be replaced, in a folder of its own.
  static fs::path make_installation(std::string_view name) {
    // Each name gets its own parent folder, so names_in(app.parent_path()) can show that only
    // "app" is left there.
    fs::path app = *root_ / "installs" / name / "app";
    write_file(app / "bin/velmora", "old program");
    write_file(app / "Resources/offline.html", "old page");
    // Matches current_version, so the installed and the running version agree until a test changes
    // this file.
    write_file(app / "Resources/version", "1.0.0-beta.1\n");
    return app;
  }

  // What the manifest says of an archive served from www().
  static Release release_of(const fs::path& archive, const std::string& signature, std::string_view version = "2.0.0") {
    // The text form is kept beside the parsed version, and the tests compare against it. The
    // signature is base64 of the whole .minisig text.
    Release release;
    release.version = *SemVer::parse(version);
    release.version_text = std::string(version);
    release.url = url(archive.filename().string());
    release.signature = base64(signature);
    return release;
  }

  // Downloads and installs, as download_and_install does.
  static Result<void> update(const UpdateService& service, const Release& release) {
    // Download with empty progress callbacks, then install the same bytes, with no time between
    // the two steps.
    auto bytes = service.download(release, {}, {});
    if (!bytes) return std::unexpected(bytes.error());
    return service.install(release, *bytes);
  }

  // Inline static members need no definition outside the class.
  static inline fs::path* root_ = nullptr;
  static inline Server* server_ = nullptr;
};

// Release 2.0.0 of the application folder.
const std::vector<Entry> good_bundle{
    {"app/", AE_IFDIR},
    {"app/bin/", AE_IFDIR},
    {"app/bin/velmora", AE_IFREG, "new program"},
    {"app/Resources/offline.html", AE_IFREG, "new page", "", "", 0644},
    {"app/Resources/version", AE_IFREG, "2.0.0\n", "", "", 0644},
};

// The good bundle saying it is another version (nothing: no version file).
std::vector<Entry> bundle_of_version(std::optional<std::string> version) {
  // Drops the good bundle's version file and, when a version is given, adds one with exactly that
  // text. No newline is appended, so callers that want one pass it, as in "9.0.1\n".
  std::vector<Entry> entries;
  for (const auto& e : good_bundle)
    if (e.path != "app/Resources/version") entries.push_back(e);
  if (version) entries.push_back({"app/Resources/version", AE_IFREG, *version});
  return entries;
}

// ---- the manifest ----

TEST_F(UpdaterTest, CheckReadsTheManifestAndPicksThisPlatform) {
  struct Case {
    std::string name, manifest;
    std::optional<std::string> version;  // nothing: no update
    std::string archive_url;
  };
  // a and b are two archive URLs, so each case shows which platform entry was picked.
  std::string a = url("a.tar.gz"), b = url("b.tar.gz");
  auto entry = [](const std::string& u) { return "{\"url\":\"" + u + "\",\"signature\":\"c2ln\"}"; };
  // The cases show that an entry whose key ends in -app is picked over the plain platform key,
  // whichever comes first; that a manifest with no platforms is read at the top level; and that an
  // equal or older version yields no update, even with no platform entry.
  std::vector<Case> cases{
      {"bundle kind first", "{\"version\":\"1.2.0\",\"notes\":\"Fixes\",\"pub_date\":\"2026-01-02T03:04:05Z\","
                            "\"platforms\":{\"linux-x86_64\":" + entry(b) + ",\"linux-x86_64-app\":" + entry(a) + "}}",
       "1.2.0", a},
      {"then without it", "{\"version\":\"1.0.0\",\"platforms\":{\"darwin-x86_64-app\":" + entry(a) +
                              ",\"linux-x86_64\":" + entry(b) + "}}",
       "1.0.0", b},
      {"flat form", "{\"version\":\"2.0.0\",\"url\":\"" + a + "\",\"signature\":\"c2ln\"}", "2.0.0", a},
      {"equal version", "{\"version\":\"1.0.0-beta.1\",\"platforms\":{}}", std::nullopt, ""},
      {"older version", "{\"version\":\"1.0.0-alpha\",\"url\":\"" + a + "\",\"signature\":\"c2ln\"}", std::nullopt, ""},
  };
  // Every case rewrites the same manifest file, and the running server serves the new text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(www() / "manifest.json", c.manifest);
    auto cfg = config();
    cfg.endpoints = {url("manifest.json")};
    // Two levels of result: a failed outer Result is an error, while an empty inner optional means
    // there is no newer release.
    auto found = UpdateService(cfg).check({});
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->has_value(), c.version.has_value());
    if (!c.version) continue;
    EXPECT_EQ((*found)->version_text, *c.version);
    EXPECT_EQ((*found)->url, c.archive_url);
    EXPECT_EQ((*found)->signature, "c2ln");
  }
  // The first case once more, to check that notes and pub_date are carried into the Release.
  write_file(www() / "manifest.json", cases[0].manifest);
  auto cfg = config();
  cfg.endpoints = {url("manifest.json")};
  auto first = *UpdateService(cfg).check({});
  EXPECT_EQ(first->notes, "Fixes");
  EXPECT_EQ(first->pub_date, "2026-01-02T03:04:05Z");
}

TEST_F(UpdaterTest, CheckFailsClearly) {
  struct Case {
    std::string name;
    std::optional<std::string> manifest;  // nothing: the path is not served
    std::string endpoint, error;
    bool extra_ca = true;
  };
  // Cases without a manifest point at other paths, so the bad.json left by the case before them
  // plays no part.
  std::string served = url("bad.json");
  // Each error is matched as a substring of the message. The nesting case is 100000 levels deep
  // against a 512 limit, and the notes case is 2 MiB (2 << 20) against the 1 MiB cap.
  std::vector<Case> cases{
      {"not JSON", "<html>gateway error</html>", served, "not valid JSON"},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']'), served,
       "not valid JSON: nested deeper than 512 levels"},
      {"no version", "{\"platforms\":{}}", served, "has no version"},
      {"no entry for this platform", "{\"version\":\"9.0.0\",\"platforms\":{\"darwin-x86_64\":{}}}", served,
       "no archive for this platform (looked for linux-x86_64-app, linux-x86_64)"},
      {"archive over http", "{\"version\":\"9.0.0\",\"url\":\"http://127.0.0.1/a.tgz\",\"signature\":\"x\"}", served,
       "not https"},
      {"not found", std::nullopt, url("missing.json"), "HTTP status 404"},
      {"unreachable", std::nullopt, "https://127.0.0.1:9/latest.json", "failed"},
      {"certificate not trusted", "{\"version\":\"9.0.0\"}", served, "certificate", false},
      {"over the size cap", "{\"version\":\"9.0.0\",\"notes\":\"" + std::string(2 << 20, 'x') + "\"}", served,
       "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.manifest) write_file(www() / "bad.json", *c.manifest);
    auto cfg = config();
    cfg.endpoints = {c.endpoint};
    // With the test CA left out, the server's certificate has no trusted issuer and the request
    // fails on it.
    if (!c.extra_ca) cfg.extra_ca_file.clear();
    auto found = UpdateService(cfg).check({});
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().message.find(c.error), std::string::npos) << found.error().message;
  }
}

TEST_F(UpdaterTest, CheckFallsBackToTheNextEndpoint) {
  write_file(www() / "good.json", "{\"version\":\"3.0.0\",\"url\":\"" + url("a.tgz") + "\",\"signature\":\"x\"}");
  auto cfg = config();
  // The first endpoint answers 404, and the second is then tried.
  cfg.endpoints = {url("missing.json"), url("good.json")};
  auto found = UpdateService(cfg).check({});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version_text, "3.0.0");
}

// ---- download and install ----

// Modes are the bundle's own, whatever the umask: folders 0755, files 0644,
// or 0755 when the archive marks them executable (by anyone).
TEST_F(UpdaterTest, InstallReplacesTheInstallationAndLeavesNothingBehind) {
  auto entries = good_bundle;
  // The extra entries use modes 0700, 0600 and a 0700 folder, all of which the expected snapshot
  // below shows changed.
  entries.push_back({"app/bin/helper", AE_IFREG, "helper", "", "", 0700});
  entries.push_back({"app/Resources/notes.txt", AE_IFREG, "notes", "", "", 0600});
  entries.push_back({"app/private/", AE_IFDIR, "", "", "", 0700});
  // The same entries without the leading "app/" (substr(4) drops those 4 characters), and without
  // the "app/" folder entry itself.
  std::vector<Entry> flat;  // the bundle's contents at the top of the archive
  for (const auto& e : entries)
    if (e.path != "app/") flat.push_back({e.path.substr(4), e.type, e.content, "", "", e.perm});
  // The folder layout is installed under umask 0 and the flat one under 077, and both must give
  // the same modes.
  for (const auto& [name, archive_entries, mask] :
       {std::tuple{"folder", entries, mode_t{0}}, std::tuple{"flat", flat, mode_t{077}}}) {
    SCOPED_TRACE(name);
    fs::path archive = www() / (std::string(name) + ".tar.gz");
    make_tgz(archive, archive_entries);
    auto release = release_of(archive, sign(archive, keys() / "update.key"));
    fs::path app = make_installation(name);
    UpdateService service(config(app));

    std::vector<std::string> events;
    // Consecutive chunk callbacks collapse into one "chunk" event, so the expected sequence does
    // not depend on how many reads the download took.
    DownloadProgress progress{
        [&](std::optional<std::uint64_t> length) { events.push_back("started " + std::to_string(length.value_or(0))); },
        [&](std::uint64_t) { if (events.back() != "chunk") events.push_back("chunk"); },
        [&] { events.push_back("finished"); }};
    auto bytes = service.download(release, {}, progress);
    ASSERT_TRUE(bytes) << bytes.error().message;
    // The length reported at the start must equal the archive's size on disk.
    EXPECT_EQ(events, (std::vector<std::string>{"started " + std::to_string(fs::file_size(archive)), "chunk",
                                                "finished"}));
    // The umask is changed around install only and restored right after it, since it applies to
    // the whole process.
    mode_t old_mask = umask(mask);
    auto installed = service.install(release, *bytes);
    umask(old_mask);
    ASSERT_TRUE(installed) << installed.error().message;

    EXPECT_EQ(snapshot(app, true), (std::map<std::string, std::string>{
                                       {"Resources", "dir 0755"},
                                       {"Resources/notes.txt", "file:notes 0644"},
                                       {"Resources/offline.html", "file:new page 0644"},
                                       {"Resources/version", "file:2.0.0\n 0644"},
                                       {"bin", "dir 0755"},
                                       {"bin/helper", "file:helper 0755"},
                                       {"bin/velmora", "file:new program 0755"},
                                       {"private", "dir 0755"}}));
    // The installation folder itself ends up 0755 as well.
    EXPECT_EQ(fs::status(app).permissions(), fs::perms(0755));
    // Only "app" is left beside it: the staging folder is gone.
    EXPECT_EQ(names_in(app.parent_path()), std::vector<std::string>{"app"});
  }
}

TEST_F(UpdaterTest, HostileUpdatesLeaveTheInstallationAsItWas) {
  enum class Tamper { none, flip_byte, edit_comment, other_key, legacy, other_archive };
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    Tamper tamper;
    std::string error;
    // The unpacked-size cap is 1 MiB unless a case lowers it; the over-the-cap case uses 1024
    // against a 4096-byte file.
    std::uint64_t cap = 1 << 20;
    bool gzip = true;
    std::string announced = "2.0.0";  // the manifest's version
  };
  // Builds a bundle from the good one with extra entries appended, so only those extra entries can
  // be what makes install refuse it.
  auto with = [](std::vector<Entry> extra) {
    auto entries = good_bundle;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  // Five cases tamper with the signature, six with paths or entry kinds, two with size or
  // compression, and six with what the archive holds or what the manifest announces.
  std::vector<Case> cases{
      {"one flipped byte", good_bundle, Tamper::flip_byte, "signature does not match the archive"},
      {"a good signature of another archive", good_bundle, Tamper::other_archive, "signature does not match the archive"},
      {"edited trusted comment", good_bundle, Tamper::edit_comment, "trusted comment of the update signature has been altered"},
      {"wrong key id", good_bundle, Tamper::other_key, "key id mismatch"},
      {"legacy signature", good_bundle, Tamper::legacy, "legacy minisign format"},
      {"parent path", with({{"../x", AE_IFREG, "escaped"}}), Tamper::none, "leaves its folder: ../x"},
      {"parent inside path", with({{"app/bin/../../x", AE_IFREG, "escaped"}}), Tamper::none, "leaves its folder"},
      {"absolute path", with({{"/tmp/velmora-updater-escape", AE_IFREG, "escaped"}}), Tamper::none, "absolute path"},
      {"symbolic link, then a file below it",
       with({{"app/lib", AE_IFLNK, "", "/tmp"}, {"app/lib/velmora-updater-escape", AE_IFREG, "escaped"}}), Tamper::none,
       "symbolic link: app/lib"},
      {"hard link", with({{"app/passwd", AE_IFREG, "", "", "/etc/passwd"}}), Tamper::none, "hard link: app/passwd"},
      {"device node", with({{"app/null", AE_IFCHR}}), Tamper::none, "device node: app/null"},
      {"fifo", with({{"app/pipe", AE_IFIFO}}), Tamper::none, "special file: app/pipe"},
      {"over the size cap", with({{"app/big", AE_IFREG, std::string(4096, 'x')}}), Tamper::none,
       "unpacks to more than 1024 bytes", 1024},
      {"not gzip-compressed", good_bundle, Tamper::none, "not gzip-compressed", 1 << 20, false},
      {"not an application bundle", {{"readme.txt", AE_IFREG, "hello"}}, Tamper::none, "holds no bin/velmora"},
      // The manifest is not signed; the version file in the archive is.
      {"an older signed release announced as newer", bundle_of_version("0.9.0"), Tamper::none,
       "holds version 0.9.0, but the release manifest announces 9.0.0", 1 << 20, true, "9.0.0"},
      {"another version than announced", bundle_of_version("9.0.1\n"), Tamper::none,
       "holds version 9.0.1, but the release manifest announces 9.0.0", 1 << 20, true, "9.0.0"},
      {"no version file", bundle_of_version(std::nullopt), Tamper::none,
       "holds no Resources/version: its version cannot be told"},
      {"a version file without a version", bundle_of_version("latest"), Tamper::none,
       "Resources/version holds no semantic version: latest"},
      {"announced and held, but older than the running one", bundle_of_version("0.9.0"), Tamper::none,
       "holds version 0.9.0, which is not newer than the running 1.0.0-beta.1", 1 << 20, true, "0.9.0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbered names, so each case gets its own archive and installation.
    fs::path archive = www() / ("hostile-" + std::to_string(++n) + ".tar.gz");
    fs::path signed_archive = archive;
    // The signature is made over a second archive, while the first one is what gets served.
    if (c.tamper == Tamper::other_archive) {
      // Both well-formed: only the signature check can tell them apart.
      signed_archive = www() / ("hostile-" + std::to_string(n) + "-signed.tar.gz");
      make_tgz(signed_archive, with({{"app/Resources/extra.txt", AE_IFREG, "signed"}}));
    }
    make_tgz(archive, c.entries, c.gzip);
    // other_key signs with the second pair made in SetUpTestSuite, and legacy adds -l.
    std::string signature = sign(signed_archive, c.tamper == Tamper::other_key ? *root_ / "other/update.key" : keys() / "update.key",
                                 c.tamper == Tamper::legacy);
    if (c.tamper == Tamper::edit_comment) {
      // "timestamp:1700000000" is exactly 20 characters, so only the digits change. The trusted
      // comment then no longer matches the signature that covers it.
      auto at = signature.find("timestamp:1700000000");
      ASSERT_NE(at, std::string::npos);
      signature.replace(at, 20, "timestamp:1800000000");
    }
    if (c.tamper == Tamper::flip_byte) {
      std::string bytes = read_file(archive);
      // Flips the lowest bit of the middle byte after signing, so the signature itself stays well
      // formed but no longer matches the archive.
      bytes[bytes.size() / 2] ^= 0x01;
      write_file(archive, bytes);
    }
    fs::path app = make_installation("hostile-" + std::to_string(n));
    // Taken with modes, so any change of permissions by a refused install shows up as well.
    auto before = snapshot(app, true);
    auto cfg = config(app);
    cfg.install.max_unpacked_bytes = c.cap;
    UpdateService service(cfg);

    // The manifest's version comes in as c.announced, which is how the unsigned manifest can
    // announce something other than what the signed archive holds.
    auto outcome = update(service, release_of(archive, signature, c.announced));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find(c.error), std::string::npos) << outcome.error().message;
    EXPECT_EQ(snapshot(app, true), before);
    EXPECT_EQ(names_in(app.parent_path()), std::vector<std::string>{"app"}) << "the staging folder is removed";
  }
  // The escaping entries created nothing at the places checked here.
  EXPECT_FALSE(fs::exists("/tmp/velmora-updater-escape"));
  EXPECT_FALSE(fs::exists(*root_ / "installs/x"));
}

// An update must be newer than the running program and than what the
// installation already holds (an update installed earlier in this run):
// check offers nothing else, and install refuses it, even when the archive
// was signed and downloaded before the newer one went in.
TEST_F(UpdaterTest, UpdatesNeverGoBackwards) {
  struct Case {
    std::string name;
    // An empty value means the installation has no version file at all.
    std::optional<std::string> installed;  // the installation's version file; nothing: none
    std::string offered;
    std::string error;  // empty: offered by check, and installs
  } cases[] = {
      {"older than both", "1.0.0-beta.1\n", "0.9.0", "holds version 0.9.0, which is not newer than the running 1.0.0-beta.1"},
      {"equal to the running one", "1.0.0-alpha\n", "1.0.0-beta.1",
       "holds version 1.0.0-beta.1, which is not newer than the running 1.0.0-beta.1"},
      {"equal to the installed one", "2.0.0\n", "2.0.0", "holds version 2.0.0, which is not newer than the installed 2.0.0"},
      {"newer than the running one, older than the installed one", "2.0.0\n", "1.5.0",
       "holds version 1.5.0, which is not newer than the installed 2.0.0"},
      {"newer than both", "2.0.0\n", "2.1.0", ""},
      {"installed version unreadable: the running one counts", "latest\n", "1.5.0", ""},
      {"no installed version file: the running one counts", std::nullopt, "1.5.0", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "backwards-" + std::to_string(++n);
    fs::path archive = www() / (id + ".tar.gz");
    // The offered version goes into the signed archive with a trailing newline, as the version
    // files here have.
    make_tgz(archive, bundle_of_version(c.offered + "\n"));
    auto release = release_of(archive, sign(archive, keys() / "update.key"), c.offered);
    fs::path app = make_installation(id);
    // Sets or removes the installation's version file before anything is checked.
    if (c.installed) write_file(app / "Resources/version", *c.installed);
    else fs::remove(app / "Resources/version");
    auto before = snapshot(app);
    // A one-release manifest for check, carrying the same URL and signature as the release given
    // to update below.
    write_file(www() / (id + ".json"), "{\"version\":\"" + c.offered + "\",\"url\":\"" + release.url +
                                           "\",\"signature\":\"" + release.signature + "\"}");
    auto cfg = config(app);
    cfg.endpoints = {url(id + ".json")};
    UpdateService service(cfg);

    auto found = service.check({});
    ASSERT_TRUE(found) << found.error().message;
    // check offers the release exactly when install is expected to accept it, so both apply the
    // same rule.
    EXPECT_EQ(found->has_value(), c.error.empty());
    auto outcome = update(service, release);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(read_file(app / "Resources/version"), c.offered + "\n");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().message.find(c.error), std::string::npos) << outcome.error().message;
      EXPECT_EQ(snapshot(app), before);
    }
  }

  // Downloaded while it was still newer, installed after a newer one went in.
  fs::path app = make_installation("backwards-in-one-run");
  // One service for the whole sequence: the older archive is downloaded while 1.5.0 is still newer
  // than the installed 1.0.0-beta.1.
  auto cfg = config(app);
  UpdateService service(cfg);
  fs::path older = www() / "backwards-1.5.0.tar.gz", newer = www() / "backwards-2.0.0.tar.gz";
  make_tgz(older, bundle_of_version("1.5.0\n"));
  make_tgz(newer, bundle_of_version("2.0.0\n"));
  auto older_release = release_of(older, sign(older, keys() / "update.key"), "1.5.0");
  auto older_bytes = service.download(older_release, {}, {});
  ASSERT_TRUE(older_bytes) << older_bytes.error().message;
  // The newer release installs in between, so the installed version is now 2.0.0.
  ASSERT_TRUE(update(service, release_of(newer, sign(newer, keys() / "update.key"), "2.0.0")));
  // Install reads the installed version again at this point rather than at download time, and so
  // refuses the older bytes.
  auto late = service.install(older_release, *older_bytes);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message.find("not newer than the installed 2.0.0"), std::string::npos) << late.error().message;
  EXPECT_EQ(read_file(app / "Resources/version"), "2.0.0\n");
}

// Each cap at its limit passes and one past it fails.
TEST_F(UpdaterTest, LimitsHoldExactlyAtTheirEdge) {
  // The release manifest: at most 1 MiB.
  const std::string head = "{\"version\":\"1.0.0\",\"url\":\"" + url("a.tgz") + "\",\"signature\":\"c2ln\",\"notes\":\"",
                    tail = "\"}";
  // Exactly 1 MiB and one byte more. The notes are padded so that the whole file comes to that
  // size: the padding is size minus head and tail.
  for (std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    SCOPED_TRACE(size);
    write_file(www() / "edge.json", head + std::string(size - head.size() - tail.size(), 'x') + tail);
    auto cfg = config();
    cfg.endpoints = {url("edge.json")};
    auto found = UpdateService(cfg).check({});
    // The first size equals the default max_manifest_bytes, so only the second one is expected to
    // fail.
    if (size == cfg.max_manifest_bytes) {
      EXPECT_TRUE(found) << found.error().message;
    } else {
      ASSERT_FALSE(found);
      EXPECT_NE(found.error().message.find("larger than 1048576 bytes"), std::string::npos) << found.error().message;
    }
  }

  // What the bundle unpacks to, in bytes and in entries.
  fs::path archive = www() / "edge.tar.gz";
  make_tgz(archive, good_bundle);
  auto release = release_of(archive, sign(archive, keys() / "update.key"));
  std::uint64_t bytes = 0;
  // Only content counts: "new program" (11) + "new page" (8) + "2.0.0\n" (6) = 25 bytes in 5
  // entries. That gives 25 and 5 to install, 24 to fail on bytes, and 4 to fail on entries.
  for (const auto& e : good_bundle) bytes += e.content.size();
  struct Case {
    std::string name;
    std::uint64_t max_bytes, max_entries;
    std::string error;  // empty: installs
  } cases[] = {
      {"bytes at the cap", bytes, good_bundle.size(), ""},
      {"a byte over the cap", bytes - 1, good_bundle.size(), "unpacks to more than " + std::to_string(bytes - 1)},
      {"an entry over the cap", bytes, good_bundle.size() - 1,
       "holds more than " + std::to_string(good_bundle.size() - 1) + " entries"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation for each case, since a successful case replaces the one it was given.
    auto cfg = config(make_installation("edge-" + std::to_string(++n)));
    cfg.install.max_unpacked_bytes = c.max_bytes;
    cfg.install.max_entries = c.max_entries;
    auto outcome = update(UpdateService(cfg), release);
    std::string error = outcome ? "" : outcome.error().message;
    if (c.error.empty()) EXPECT_EQ(error, "");
    else EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Staging folders that an install cut short left behind go at the next
// check (and download); nothing else beside the installation does, and
// neither does a staging folder that an install still holds.
TEST_F(UpdaterTest, LeftoverStagingFoldersAreRemovedByTheNextCheck) {
  fs::path app = make_installation("leftovers");
  fs::path beside = app.parent_path();
  // Only folders named .app.update- plus six letters or digits are expected to be removed (AbC123
  // and zz9ZZ9). The five- and seven-character suffixes, the other prefix and the name without a
  // leading dot stay.
  for (auto name : {".app.update-AbC123", ".app.update-zz9ZZ9", ".app.update-InUse1", ".app.update-AbC12",
                    ".app.update-AbC1234", ".other.update-AbC123", "app.update-AbC123"})
    write_file(beside / name / "bin/velmora", "half an update");
  write_file(beside / ".app.update-File00", "a file, not a folder");
  // A link named like a staging folder that points at the installation: it stays, and app is left
  // untouched (checked at the end of this block).
  fs::create_directory_symlink(beside / "app", beside / ".app.update-Link00");
  // An install in progress, here or in another process, holds its folder.
  int in_use = open((beside / ".app.update-InUse1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(in_use, LOCK_EX), 0);

  // An older version, so check finds no update but still clears leftovers.
  write_file(www() / "leftovers.json", "{\"version\":\"1.0.0-alpha\"}");
  auto cfg = config(app);
  cfg.endpoints = {url("leftovers.json")};
  UpdateService service(cfg);
  ASSERT_TRUE(service.check({}));
  EXPECT_EQ(names_in(beside), (std::vector<std::string>{".app.update-AbC12", ".app.update-AbC1234", ".app.update-File00",
                                                        ".app.update-InUse1", ".app.update-Link00",
                                                        ".other.update-AbC123", "app", "app.update-AbC123"}));
  EXPECT_EQ(read_file(app / "bin/velmora"), "old program");

  // Once its install has ended, however it ended, the folder is a leftover.
  close(in_use);
  // The download fails, since the archive is not served, yet the now-unlocked folder is still
  // removed: clearing runs even on a download that fails.
  ASSERT_FALSE(service.download(release_of(www() / "missing.tar.gz", ""), {}, {}));
  EXPECT_FALSE(fs::exists(beside / ".app.update-InUse1"));
}

// Settings come as JSON: a list of https endpoints and a public key given as base64 of a minisign
// public-key file.
TEST(UpdaterSettings, ReadsEndpointsAndKeyAndRefusesOthers) {
  std::string key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzQ4QTkwQ0FEOUY2QjMzQgpSV1E3cy9iWnlwQ0t4R2NSNnY2S2k5UktyM2o5Y1RJMmRkL21lbVZGakhuVDhWUHdaWG5HTDdLQwo=";
  UpdateConfig config;
  Json good{{"endpoints", {"https://example.org/latest.json"}}, {"pubkey", key}};
  ASSERT_TRUE(UpdateService::read_settings(&good, config));
  EXPECT_EQ(config.endpoints, std::vector<std::string>{"https://example.org/latest.json"});
  EXPECT_EQ(config.key.key_id[0], 0x3b);  // the key id is stored little-endian: ...B33B

  // Each bad setting is paired with a part of the message it must give. The same config object is
  // reused, so a failed read leaves at most what the good read stored there.
  for (const auto& [bad, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"endpoints", {"http://example.org/latest.json"}}, {"pubkey", key}}, "not an https URL"},
           {Json{{"endpoints", Json::array()}, {"pubkey", key}}, "name no endpoint"},
           {Json{{"endpoints", {"https://example.org/"}}, {"pubkey", "bm90IGEga2V5"}}, "not a minisign public-key file"},
           {Json{{"endpoints", {"https://example.org/"}}}, "no public key"}}) {
    auto outcome = UpdateService::read_settings(&bad, config);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find(error), std::string::npos) << outcome.error().message;
  }
}

}  // namespace
}  // namespace velmora
