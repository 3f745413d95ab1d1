#include "lan/unpack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>

#include "lan/archive_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

struct HostileCase {
  const char* title;
  std::function<void(test::TarGz&)> entries;
  const char* error_part;  // the error begins "tar unpack: " and holds this
};

class UnpackTest : public testing::Test {
 protected:
  UnpackTest() {
    fs::create_directories(extract_);
    fs::create_directories(outside_);
  }
  fs::path archive() const { return dir_ / "source.tar.gz"; }

  test::TempDir dir_;
  fs::path extract_ = dir_ / "staging" / "staging";
  fs::path outside_ = dir_ / "outside";
};

TEST_F(UnpackTest, RefusesHostileEntriesAndWritesNothingOutside) {
  const std::vector<HostileCase> cases = {
      {"absolute name", [](auto& t) { t.file("/x", "a"); }, "/x: absolute entry name"},
      {"dot-dot first", [](auto& t) { t.file("../x", "a"); }, "../x: entry name leaves the extract folder"},
      {"dot-dot inside", [](auto& t) { t.file("VST3/../../x", "a"); }, "VST3/../../x: entry name leaves"},
      {"empty name", [](auto& t) { t.file("", "a"); }, "entry with an empty name"},
      {"symbolic link", [](auto& t) { t.add("VST3/L", test::TarGz::SymLink, "", 0777, "/etc"); }, "VST3/L: symbolic link entry"},
      {"hard link", [](auto& t) { t.add("VST3/H", test::TarGz::HardLink, "", 0644, "/etc/passwd"); }, "VST3/H: hard link entry"},
      {"device", [](auto& t) { t.add("VST3/D", test::TarGz::CharDevice); }, "VST3/D: special file entry"},
      {"fifo", [](auto& t) { t.add("VST3/F", test::TarGz::Fifo); }, "VST3/F: special file entry"},
      {"good entries before a bad one", [](auto& t) { t.file("VST3/ok", "a").file("../../x", "b"); }, "../../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(extract_);
    fs::create_directories(extract_);
    test::TarGz tar(archive());
    c.entries(tar);
    tar.finish();
    auto result = lan::unpack::unpack_archive(archive(), extract_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("tar unpack: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_TRUE(tree(outside_).empty());
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(dir_ / "staging" / "x"));
  }
}

TEST_F(UnpackTest, RefusesAPathThroughALinkThatAlreadyExists) {
  fs::create_directories(extract_ / "VST3");
  fs::create_directory_symlink(outside_, extract_ / "VST3" / "L");
  test::TarGz tar(archive());
  tar.file("VST3/L/x", "payload");
  tar.finish();
  auto result = lan::unpack::unpack_archive(archive(), extract_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "tar unpack: VST3/L/x: path runs through a symbolic link");
  EXPECT_TRUE(tree(outside_).empty());
}

TEST_F(UnpackTest, RefusesWhatIsNotAGzipCompressedTarStream) {
  struct Case {
    const char* title;
    std::function<void(const fs::path&)> make;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"missing file", [](const fs::path&) {}, "open tar: "},
      {"plain tar", [](const fs::path& p) { test::TarGz(p, false).file("VST3/a", "x").finish(); }, "tar unpack: not a gzip-compressed archive"},
      {"random bytes", [](const fs::path& p) { test::write_file(p, std::string(2000, 'z')); }, "open tar: Unrecognized archive format"},
      {"gzip of text", [](const fs::path& p) {
         gzFile gz = gzopen(p.c_str(), "wb");
         std::string text(3000, 'q');
         gzwrite(gz, text.data(), text.size());
         gzclose(gz);
       }, "open tar: Unrecognized archive format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(archive());
    c.make(archive());
    auto result = lan::unpack::unpack_archive(archive(), extract_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    EXPECT_TRUE(tree(extract_).empty());
  }
}

TEST_F(UnpackTest, WritesFoldersAndFilesWithPermissionBitsAndTimesOnly) {
  const std::string long_name = "VST3/Vendor/" + std::string(150, 'n') + ".vst3/Contents/x86_64-linux/plug.so";
  test::TarGz tar(archive());
  tar.folder("VST3/");
  tar.add("VST3/Vendor/", test::TarGz::Folder, "", 0750, "", 1600000000);
  tar.file(long_name, "elf", 04755);              // set-uid bit dropped
  tar.add("VST3/Vendor/tool", test::TarGz::File, "run", 06711, "", 1500000000);  // set-id bits dropped
  tar.file("./Extra/Library/Application Support/V/a.dat", "data");  // parents created
  tar.file("VST3/Vendor/tool", "replaced", 0700);  // an existing file is replaced
  tar.finish();
  ASSERT_TRUE(lan::unpack::unpack_archive(archive(), extract_).ok());

  struct stat st {};
  ASSERT_EQ(::stat((extract_ / long_name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(test::read_file(extract_ / long_name), "elf");
  ASSERT_EQ(::stat((extract_ / "VST3/Vendor/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(test::read_file(extract_ / "VST3/Vendor/tool"), "replaced");
  ASSERT_EQ(::stat((extract_ / "VST3/Vendor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtime, 1600000000);  // applied after its contents were written
  EXPECT_EQ(test::read_file(extract_ / "Extra/Library/Application Support/V/a.dat"), "data");
}

// `count` folders named "d", each followed by "/".
std::string folders(std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "d/";
  return path;
}

// Below a folder whose path is `root_bytes` long, a name whose install path is `bytes` long.
std::string name_installed_at(std::size_t root_bytes, std::size_t bytes) {
  std::string rest;
  while (root_bytes + rest.size() + 201 < bytes) rest += "/" + std::string(200, 'p');
  rest += "/" + std::string(bytes - root_bytes - rest.size() - 1, 'q');
  return "VST3" + rest;
}

// An entry inside more than 64 folders, with a name over 255 bytes, or installed at a path
// over 4,096 bytes is refused before anything of it is written, with the bound named; one
// exactly at each bound is written.
TEST_F(UnpackTest, RefusesEntriesBeyondItsBounds) {
  const std::string root = "/" + std::string(200, 'r');  // longer than the extract folder's path
  lan::unpack::Bounds bounds;
  bounds.install_root = [root](const std::string& top) -> std::optional<fs::path> {
    if (top == "VST3") return fs::path(root);
    return std::nullopt;
  };
  struct Case {
    const char* title;
    std::string name;
    const char* error;  // none: written
  };
  const std::vector<Case> cases = {
      {"64 folders deep", "VST3/" + folders(63) + "f", nullptr},
      {"65 folders deep", "VST3/" + folders(64) + "f", "lies deeper than 64 folders below the archive's root"},
      {"2,000 folders deep", "VST3/" + folders(2000) + "f", "lies deeper than 64 folders below the archive's root"},
      {"deep in a folder never installed", "Waves/" + folders(64) + "f", "lies deeper than 64 folders"},
      {"a name of 255 bytes", "VST3/" + std::string(255, 'n'), nullptr},
      {"a name of 256 bytes", "VST3/" + std::string(256, 'n'), "a name longer than 255 bytes"},
      {"installed at 4,096 bytes", name_installed_at(root.size(), 4096), nullptr},
      {"installed at 4,097 bytes", name_installed_at(root.size(), 4097),
       "its install path would be longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(extract_);
    fs::create_directories(extract_);
    {
      test::TarGz tar(archive());
      tar.file(c.name, "x");
      tar.finish();
    }
    auto result = lan::unpack::unpack_archive(archive(), extract_, std::nullopt, bounds);
    if (!c.error) {
      EXPECT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(test::read_file(extract_ / c.name), "x");
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("tar unpack: " + c.name.substr(0, 40), 0), 0u) << result.error();
    EXPECT_THAT(result.error(), testing::HasSubstr(c.error));
    EXPECT_LT(result.error().size(), 400u) << "a long name is shown cut short";
    EXPECT_TRUE(tree(extract_).empty());
  }
}

TEST_F(UnpackTest, StopsACompressionBombWhereTheReserveBegins) {
  test::TarGz tar(archive(), true, 1);
  tar.file("VST3/small", "ok");
  tar.zeros("VST3/bomb", 64ull << 20);
  tar.finish();
  auto result = lan::unpack::unpack_archive(archive(), extract_, lan::unpack::room_for((8ull << 20) + lan::unpack::kReserve));
  ASSERT_FALSE(result.ok());
  // In the words of the no-space message, with the figures of this pull and of the reserve.
  EXPECT_EQ(result.error(),
            "Недостаточно места на диске. Требуется ~73 MB, доступно 72 MB (с запасом 64 MB, который остаётся "
            "свободным на томе временных файлов).");
  EXPECT_LE(fs::file_size(extract_ / "VST3/bomb"), 8ull << 20);
}

// The reserve is the volume's: rooms measured on one volume, at the same time or one after
// another, count what the others took since, so together they leave it the reserve.
TEST(UnpackRoom, RoomsOnOneVolumeShareOneReserve) {
  constexpr std::uint64_t MiB = 1ull << 20;
  test::TempDir dir;
  auto first = lan::unpack::room_for(100 * MiB, lan::unpack::mark(dir.path()));
  auto second = lan::unpack::room_for(100 * MiB, lan::unpack::mark(dir.path()));
  EXPECT_TRUE(first.take(20 * MiB));
  EXPECT_TRUE(second.take(10 * MiB));
  EXPECT_FALSE(first.fits(7 * MiB)) << "100 free less 30 taken leaves 6 above the reserve";
  EXPECT_TRUE(first.fits(6 * MiB));
  EXPECT_FALSE(second.take(7 * MiB));
  EXPECT_EQ(second.refusal(7 * MiB),
            "Недостаточно места на диске. Требуется ~81 MB, доступно 80 MB (с запасом 64 MB, который остаётся "
            "свободным на томе временных файлов).");
  EXPECT_TRUE(second.take(6 * MiB));
  EXPECT_FALSE(first.take(1));
  // A room measured later (the free space then reflects what was written) counts only what
  // was taken after its mark.
  auto third = lan::unpack::room_for(64 * MiB + 3 * MiB, lan::unpack::mark(dir.path()));
  EXPECT_TRUE(third.take(3 * MiB));
  EXPECT_FALSE(third.take(1));
  // Rooms of no volume's tally stand alone.
  auto alone = lan::unpack::room_for(65 * MiB);
  EXPECT_TRUE(alone.take(MiB));
}

// One small fixed reserve, whatever the volume's size: a 2 TiB disk with 50 GiB free is not
// treated as full.
TEST(UnpackRoom, KeepsOneSmallReserveFree) {
  constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  EXPECT_EQ(lan::unpack::kReserve, 64 * MiB);
  struct Case {
    std::uint64_t free, writable;
  } cases[] = {
      {50 * GiB, 50 * GiB - 64 * MiB},
      {800 * MiB, 736 * MiB},
      {64 * MiB, 0},  // exactly the reserve free
      {10 * MiB, 0},  // less than the reserve free
  };
  for (const auto& c : cases) {
    auto room = lan::unpack::room_for(c.free);
    EXPECT_EQ(room.writable(), c.writable) << c.free;
    EXPECT_EQ(room.reserve(), 64 * MiB) << c.free;
  }
}

}  // namespace
