/*
 * Builds plug-in archives from small trees in a temporary folder and checks what comes out. Each
 * test writes its files first, since the builder reads them from disk, then passes records naming
 * them to the builder. The result is read back through libarchive as a list of entries, and in
 * several tests also by the gzip and tar commands or as raw bytes. Other tests check failures,
 * cancelling and the signature of a set of records. The fixture supplies the folder, the layout
 * and the output path that the helpers share.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "lan/archive.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using core::PluginPath;

struct Entry {
  std::string name;  // as stored: a folder ends with a slash
  char kind;  // 'd' folder, 'f' file
  std::int64_t size;
  bool operator==(const Entry&) const = default;
};

// Lets a failed comparison print entries readably; it must stay in the namespace of Entry for the
// test library to find it.
std::ostream& operator<<(std::ostream& o, const Entry& e) { return o << e.kind << ' ' << e.name << ' ' << e.size; }

// Reads only the headers, in stored order. A file that cannot be opened is reported as a test
// failure and gives an empty list, so a test that expects no entries still fails.
std::vector<Entry> entries_of(const fs::path& file) {
  std::vector<Entry> out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_gnutar(a);
  if (archive_read_open_filename(a, file.c_str(), 65536) != ARCHIVE_OK) {
    ADD_FAILURE() << archive_error_string(a);
    archive_read_free(a);
    return out;
  }
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    // Anything but a folder or a regular file becomes '?', so a link stored as a link cannot match
    // an expected entry.
    char kind = archive_entry_filetype(e) == AE_IFDIR ? 'd' : archive_entry_filetype(e) == AE_IFREG ? 'f' : '?';
    out.push_back({archive_entry_pathname(e), kind, archive_entry_size(e)});
  }
  // The loop also stops on a warning or a damaged header; only a clean end of the archive passes
  // here.
  EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  return out;
}

// The system's own tools read it back.
void expect_tools_accept(const fs::path& file) {
  // The quotes keep a path with spaces in one piece for the shell, so the path itself must hold no
  // single quote.
  EXPECT_EQ(std::system(("gzip -t '" + file.string() + "'").c_str()), 0);
  EXPECT_EQ(std::system(("tar -tvzf '" + file.string() + "' >/dev/null").c_str()), 0);
}

class Archive : public testing::Test {
 protected:
  Archive() { fs::create_directories(prefix()); }
  fs::path prefix() const { return dir_ / "root"; }
  // `relative` must not begin with a slash: joining an absolute path would drop the prefix and
  // point at the real system.
  fs::path at(const std::string& relative) const { return prefix() / relative; }
  void file(const std::string& relative, const std::string& content = "x") { test::write_file(at(relative), content); }
  core::Result<std::uint64_t> build(const std::vector<PluginPath>& records) {
    return lan::archive::build_plugin_archive(out(), records, "com.vendor.foo", layout_);
  }
  // Lies beside the root folder, not inside it, so the archive is never part of the tree being
  // packed.
  fs::path out() const { return dir_ / "out.tar.gz"; }
  // Only names a path and creates nothing, so a record can also stand for a file that is missing.
  PluginPath rec(const char* format, const std::string& relative) { return {format, at(relative).string()}; }

  // Must be declared before `layout_`, whose initializer already uses it.
  test::TempDir dir_;
  platform::Layout layout_ = platform::macos_layout(dir_ / "root", dir_ / "root/home/me");
};

TEST_F(Archive, EntryNamesFollowTheFormatRootsAndTheExtraScope) {
  file("Library/Audio/Plug-Ins/VST3/Vendor/Foo.vst3/Contents/Info.plist", "plist");
  file("Library/Application Support/Avid/Audio/Plug-Ins/Foo.aaxplugin/Contents/x", "aax");
  file("Library/Application Support/Vendor/Data/lib.bin", "lib");
  file("Users/Shared/Vendor/Presets/a.preset", "preset");
  file("Applications/Vendor/Tool.app/x");
  // This path and VST3x below begin with the letters of an accepted root without lying inside it.
  // They catch a prefix comparison that ignores where a folder name ends.
  file("Users/SharedData/x");
  file("Library/Audio/Plug-Ins/VST3x/Foo.vst3/x");
  file("home/me/Library/Audio/Plug-Ins/VST3/Mine.vst3/x");
  file("Library/Audio/Plug-Ins/Components/Foo.component/Contents/y", "au");
  std::vector<PluginPath> records = {
      rec("VST3", "Library/Audio/Plug-Ins/VST3/Vendor/Foo.vst3"),
      rec("AAX", "Library/Application Support/Avid/Audio/Plug-Ins/Foo.aaxplugin"),
      rec("Extra", "Library/Application Support/Vendor/Data/lib.bin"),
      rec("Extra", "Users/Shared/Vendor/Presets"),
      rec("Extra", "Applications/Vendor/Tool.app"),
      rec("Extra", "Users/SharedData/x"),
      rec("Extra", "Users/Shared"),
      rec("Waves", "Library/Audio/Plug-Ins/VST3/Vendor/Foo.vst3"),
      rec("VST3", "Library/Audio/Plug-Ins/VST3x/Foo.vst3"),
      rec("VST3", "home/me/Library/Audio/Plug-Ins/VST3/Mine.vst3"),
      rec("VST3", "Library/Audio/Plug-Ins/VST3/Gone.vst3"),
      rec("VST3", "Library/Audio/Plug-Ins/VST3/../VST3/Vendor/Foo.vst3"),
      rec("Components", "Library/Audio/Plug-Ins/Components/Foo.component"),
  };
  // The capture spans just the build, so the log holds its lines alone.
  testing::internal::CaptureStderr();
  auto size = build(records);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(*size, fs::file_size(out()));
  // A format's entries are named by the format and the path below its root:
  // Library/Audio/Plug-Ins/VST3/Vendor/Foo.vst3 becomes VST3/Vendor/Foo.vst3/. Extra entries keep
  // the whole path below the prefix. Five of the thirteen records are packed, in record order. The
  // record with ".." leads to the first bundle on disk, yet adds no second copy of it.
  EXPECT_EQ(entries_of(out()), (std::vector<Entry>{
                                   {"VST3/Vendor/Foo.vst3/", 'd', 0},
                                   {"VST3/Vendor/Foo.vst3/Contents/", 'd', 0},
                                   {"VST3/Vendor/Foo.vst3/Contents/Info.plist", 'f', 5},
                                   {"AAX/Foo.aaxplugin/", 'd', 0},
                                   {"AAX/Foo.aaxplugin/Contents/", 'd', 0},
                                   {"AAX/Foo.aaxplugin/Contents/x", 'f', 3},
                                   {"Extra/Library/Application Support/Vendor/Data/lib.bin", 'f', 3},
                                   {"Extra/Users/Shared/Vendor/Presets/", 'd', 0},
                                   {"Extra/Users/Shared/Vendor/Presets/a.preset", 'f', 6},
                                   {"Components/Foo.component/", 'd', 0},
                                   {"Components/Foo.component/Contents/", 'd', 0},
                                   {"Components/Foo.component/Contents/y", 'f', 2},
                               }));
  std::string vst3_root = at("Library/Audio/Plug-Ins/VST3/").string();
  // Each line is searched for by itself, so their order is not checked. The closing newline
  // matters: without it the line for Users/Shared would also be found inside the one for
  // Users/SharedData/x.
  for (const std::string& line : {
           "[transfer-server] skip out-of-scope extra: " + at("Applications/Vendor/Tool.app").string() + "\n",
           "[transfer-server] skip out-of-scope extra: " + at("Users/SharedData/x").string() + "\n",
           "[transfer-server] skip out-of-scope extra: " + at("Users/Shared").string() + "\n",
           std::string("[transfer-server] skip unknown format Waves for com.vendor.foo\n"),
           "[transfer-server] path " + at("Library/Audio/Plug-Ins/VST3x/Foo.vst3").string() + " doesn't start with root " + vst3_root + "\n",
           "[transfer-server] path " + at("home/me/Library/Audio/Plug-Ins/VST3/Mine.vst3").string() + " doesn't start with root " + vst3_root + "\n",
           "[transfer-server] file missing, skip: " + at("Library/Audio/Plug-Ins/VST3/Gone.vst3").string() + "\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  expect_tools_accept(out());
}

TEST_F(Archive, TheLinuxFaceTakesBundlesBelowEitherSystemRoot) {
  // Replaces the macOS layout of the fixture before any record is built.
  layout_ = platform::linux_layout(prefix(), at("home/me"));
  file("usr/lib/vst3/A.vst3/x");
  file("usr/local/lib/vst3/B.vst3/y");
  file("usr/local/lib/clap/C.clap", "clap");
  ASSERT_TRUE(build({rec("VST3", "usr/lib/vst3/A.vst3"), rec("VST3", "usr/local/lib/vst3/B.vst3"),
                     rec("CLAP", "usr/local/lib/clap/C.clap")})
                  .ok());
  // Both system roots give the same VST3/ prefix, so the entry name does not tell which one a
  // bundle came from. The CLAP plug-in is a single file here and gets no folder entry.
  EXPECT_EQ(entries_of(out()), (std::vector<Entry>{{"VST3/A.vst3/", 'd', 0},
                                                   {"VST3/A.vst3/x", 'f', 1},
                                                   {"VST3/B.vst3/", 'd', 0},
                                                   {"VST3/B.vst3/y", 'f', 1},
                                                   {"CLAP/C.clap", 'f', 4}}));
  expect_tools_accept(out());
}

TEST_F(Archive, TheContainerIsOneGzipMemberWithTheFixedHeaderAndNoTrailingPadding) {
  // Longer than the 100-byte name field of a tar header, so the builder has to store a long-name
  // record, looked for at the end of this test.
  std::string long_name(150, 'n');
  file("Library/Audio/Plug-Ins/VST3/Foo.vst3/" + long_name, "long");
  ASSERT_TRUE(build({rec("VST3", "Library/Audio/Plug-Ins/VST3/Foo.vst3")}).ok());
  std::string gz = test::read_file(out());
  // The length is given because the header contains zero bytes, at the first of which a plain
  // literal would end.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  // Entry 0 is the bundle folder, entry 1 the file in it.
  EXPECT_EQ(entries_of(out())[1].name, "VST3/Foo.vst3/" + long_name);
  expect_tools_accept(out());
  // The tar stream: header blocks and data, two zero blocks, nothing after them.
  ASSERT_EQ(std::system(("gzip -dc '" + out().string() + "' > '" + (dir_ / "plain.tar").string() + "'").c_str()), 0);
  std::string tar = test::read_file(dir_ / "plain.tar");
  ASSERT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
  // The last 1536 bytes are the block with "long" and the two zero blocks. A writer that fills the
  // stream up to a larger record would have zeros here too.
  EXPECT_NE(tar.substr(tar.size() - 1536, 512), std::string(512, '\0'));
  EXPECT_NE(tar.find("././@LongLink"), std::string::npos);
}

TEST_F(Archive, AnArchiveOfNothingIsStillValid) {
  // With this mask an ordinarily created file would be 0644, so the 0600 below shows that the
  // builder does not leave the mode to the mask.
  const mode_t previous = ::umask(022);
  ASSERT_TRUE(build({rec("VST3", "home/me/Library/Audio/Plug-Ins/VST3/Mine.vst3")}).ok());
  ::umask(previous);
  EXPECT_EQ(fs::status(out()).permissions(), fs::perms(0600));  // served from a shared folder: this user's own
  EXPECT_TRUE(entries_of(out()).empty());
  expect_tools_accept(out());
  ASSERT_EQ(std::system(("gzip -dc '" + out().string() + "' > '" + (dir_ / "plain.tar").string() + "'").c_str()), 0);
  // Nothing but the two end blocks: the only record lies outside the system root and is skipped.
  EXPECT_EQ(test::read_file(dir_ / "plain.tar"), std::string(1024, '\0'));
}

TEST_F(Archive, LinksAreStoredAsWhatTheyPointToAndACycleFailsFast) {
  file("Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/Versions/A/lib", "library");
  // The target is relative to the link's own folder, so Current leads to Versions/A, and its
  // 7-byte lib must appear a second time under Current/.
  fs::create_directory_symlink("A", at("Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/Versions/Current"));
  ASSERT_TRUE(build({rec("VST3", "Library/Audio/Plug-Ins/VST3/Foo.vst3")}).ok());
  auto entries = entries_of(out());
  EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{"VST3/Foo.vst3/Contents/Versions/Current/", 'd', 0}), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{"VST3/Foo.vst3/Contents/Versions/Current/lib", 'f', 7}), entries.end());
  expect_tools_accept(out());

  // From Versions, "../.." is the bundle itself, so following the link leads to
  // Contents/Versions/loop again without end.
  fs::create_directory_symlink("../..", at("Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/Versions/loop"));
  auto started = std::chrono::steady_clock::now();
  // The output of the successful build above is still there; after this failure it must be gone as
  // well.
  auto failed = build({rec("VST3", "Library/Audio/Plug-Ins/VST3/Foo.vst3")});
  ASSERT_FALSE(failed.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  std::string bundle = at("Library/Audio/Plug-Ins/VST3/Foo.vst3").string();
  // Only the start is compared, because the path that follows depends on how deep the walk got
  // before the system refused it.
  EXPECT_EQ(failed.error().rfind("tar append_dir_all " + bundle + ": ", 0), 0u) << failed.error();
  EXPECT_NE(failed.error().find("Too many levels of symbolic links"), std::string::npos) << failed.error();
  EXPECT_FALSE(fs::exists(out()));  // a failed build leaves nothing behind
}

TEST_F(Archive, AFileThatCannotBeReadFailsTheBuild) {
  file("Library/Audio/Plug-Ins/VST3/Foo.vst3/ok");
  // A record whose own path is missing is skipped with a log line, but an unreadable file inside a
  // bundle fails the whole build, even though `ok` could be packed.
  fs::create_symlink("missing-target", at("Library/Audio/Plug-Ins/VST3/Foo.vst3/dangling"));
  auto failed = build({rec("VST3", "Library/Audio/Plug-Ins/VST3/Foo.vst3")});
  ASSERT_FALSE(failed.ok());
  std::string bundle = at("Library/Audio/Plug-Ins/VST3/Foo.vst3").string();
  EXPECT_EQ(failed.error(), "tar append_dir_all " + bundle + ": " + bundle + "/dangling: No such file or directory");
  // The parent folder does not exist and is not created for the caller. With no records at all,
  // the error can come only from opening the output.
  auto created = lan::archive::build_plugin_archive(dir_ / "no/such/folder.tar.gz", {}, "x", layout_);
  EXPECT_EQ(created.error(), "create tar file: No such file or directory");
}

// Compressing 8 GiB takes minutes: runs only when VARNOTH_LARGE_TESTS is set.
TEST_F(Archive, AStoppedBuildLeavesNothingAndTheSignatureFollowsTheFiles) {
  file("Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/Info.plist", "plist");
  // The second record names nothing on disk. A build would log it as missing, which is what gives
  // the check for a silent signature below its meaning.
  const std::vector<PluginPath> records = {rec("VST3", "Library/Audio/Plug-Ins/VST3/Foo.vst3"),
                                           rec("VST3", "Library/Audio/Plug-Ins/VST3/Gone.vst3")};
  std::stop_source stop;
  // Requested before the build starts, so the result does not depend on timing.
  stop.request_stop();
  auto stopped = lan::archive::build_plugin_archive(out(), records, "com.vendor.foo", layout_, stop.get_token());
  ASSERT_FALSE(stopped.ok());
  EXPECT_FALSE(fs::exists(out()));

  testing::internal::CaptureStderr();
  const auto before = lan::archive::signature(records, "com.vendor.foo", layout_);
  EXPECT_EQ(lan::archive::signature(records, "com.vendor.foo", layout_), before);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // skipped records are not logged
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the file system's clock tick
  file("Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/Info.plist", "plist");  // same bytes, a new time
  // The content is unchanged, so the difference comes from the file's time and not from its bytes.
  EXPECT_NE(lan::archive::signature(records, "com.vendor.foo", layout_), before);
}

TEST_F(Archive, AFileOfEightGibibytesKeepsItsSize) {
  if (std::getenv("VARNOTH_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set VARNOTH_LARGE_TESTS to run";
  // The shift is done in 64 bits, as 8 << 30 does not fit an int. Eleven octal digits, the usual
  // tar size field, end at 8 GiB minus one byte, so this size needs another form; the extra 3
  // bytes also leave the last block partly filled.
  const std::int64_t size = (std::int64_t{8} << 30) + 3;
  file("Library/Application Support/Vendor/big.bin", "");
  // Extends the empty file without writing data, so on most file systems it takes almost no disk
  // space.
  ASSERT_EQ(::truncate(at("Library/Application Support/Vendor/big.bin").c_str(), size), 0);
  ASSERT_TRUE(build({rec("Extra", "Library/Application Support/Vendor/big.bin")}).ok());
  EXPECT_EQ(entries_of(out()), (std::vector<Entry>{{"Extra/Library/Application Support/Vendor/big.bin", 'f', size}}));
  EXPECT_EQ(std::system(("tar -tvzf '" + out().string() + "' >/dev/null").c_str()), 0);
}

}  // namespace
