#include "platform/virtual_pc/drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string_view>

#include "common/files/find_ignoring_case.h"
#include "platform/virtual_pc/mapped_copy.h"
#include "support/scripted.h"

namespace {

using platform::Drive;
using platform::SeekOrigin;
using testing_support::TempDirectory;

std::string ReadAll(platform::DriveFile& file) {
  std::string bytes;
  uint8_t buffer[3];
  for (int32_t got; (got = file.Read(buffer, sizeof buffer)) > 0;)
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
  return bytes;
}

TEST(Drive, BytesHeldInMemoryReadAndSeekAsAFile) {
  TempDirectory folder;
  Drive drive(folder.path());
  drive.MapFileContents("DORINFO1.DEF", "Quayside\r\nWren\r\n");
  auto file = drive.Open("dorinfo1.def");
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(*file), "Quayside\r\nWren\r\n");
  EXPECT_EQ(file->Seek(-6, SeekOrigin::End), 10);
  EXPECT_EQ(ReadAll(*file), "Wren\r\n");
  EXPECT_EQ(file->Seek(2, SeekOrigin::Start), 2);
  EXPECT_EQ(file->Seek(1, SeekOrigin::Current), 3);
  EXPECT_EQ(file->Seek(-4, SeekOrigin::Current), -1) << "before the start";
  EXPECT_EQ(file->Seek(0, SeekOrigin::Current), 3) << "a refused seek leaves the position";
  EXPECT_EQ(file->Seek(100, SeekOrigin::Start), 100);
  EXPECT_EQ(ReadAll(*file), "") << "past the end reads nothing";
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "no file made for it";
}

TEST(Drive, MappedAndHiddenNamesStandForTheFolderFiles) {
  TempDirectory folder;
  folder.Write("DORINFO1.DEF", "the board's");
  folder.Write("LOCAL.DEF", "local");
  folder.Write("elsewhere.bbs", "nodes");
  Drive drive(folder.path());
  drive.HideFile("dorinfo1.def");
  drive.MapFile("QNL_DAT.BBS", folder.path() / "elsewhere.bbs");
  drive.MapFile("GONE.BBS", folder.path() / "absent.bbs");
  EXPECT_FALSE(drive.Open("DorInfo1.Def")) << "hidden, whatever its case";
  auto data = drive.Open("qnl_dat.bbs");
  ASSERT_TRUE(data);
  EXPECT_EQ(ReadAll(*data), "nodes");
  EXPECT_FALSE(drive.Open("GONE.BBS")) << "a mapped file that is not there";
  auto local = drive.Open("local.def");
  ASSERT_TRUE(local) << "names not mapped are the folder's";
  EXPECT_EQ(ReadAll(*local), "local");
}

TEST(Drive, OneCaseBlindLookupForRegularFiles) {
  TempDirectory folder;
  folder.Write("Door.Sys", "x");
  folder.Write("qnl_dat.bbs", "x");
  folder.Write("QNL_DAT.BBS", "x");
  std::filesystem::create_directory(folder.path() / "LOCAL.DEF");
  const struct {
    const char* name;
    const char* found;  // nullptr: none
  } cases[] = {
      {"DOOR.SYS", "Door.Sys"},       {"door.sys", "Door.Sys"},
      {"qnl_dat.bbs", "qnl_dat.bbs"},                          // the exact name wins
      {"QNL_DAT.BBS", "QNL_DAT.BBS"}, {"LOCAL.DEF", nullptr},  // a folder is not a file
      {"DOOR.SY", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = files::FindIgnoringCase(folder.path(), c.name);
    if (c.found) {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(found->filename(), c.found) << c.name;
    } else {
      EXPECT_FALSE(found) << c.name;
    }
  }
  EXPECT_FALSE(files::FindIgnoringCase(folder.path() / "missing", "DOOR.SYS"));
}

// Bytes that tell their offsets apart.
std::string Pattern(size_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
  return bytes;
}

std::string ReadPiece(platform::DriveFile& file, uint32_t count) {
  std::string bytes(count, '\0');
  const int32_t got = file.Read(reinterpret_cast<uint8_t*>(bytes.data()), count);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return got < 0 ? "(failed)" : bytes;
}

// Reads and seeks of every kind, around and across the pieces a host file is
// read in, give what the same bytes held in memory give.
TEST(Drive, AHostFileReadAheadReadsAndSeeksAsBytesInMemory) {
  TempDirectory folder;
  const std::string bytes = Pattern(300'001);
  folder.Write("DATA.BIN", bytes);
  struct Step {
    bool seek;
    int32_t value;  // bytes to read, or the offset
    SeekOrigin origin = SeekOrigin::Start;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 5; ++i) steps.push_back({false, 18'750});
  const std::vector<Step> others = {
      {false, 3},
      {false, 30'000},
      {false, 70'000},  // more than a piece
      {true, -100, SeekOrigin::End},
      {false, 18'750},  // meets the end
      {false, 18'750},
      {true, 50, SeekOrigin::End},
      {false, 10},  // past the end
      {true, -60, SeekOrigin::Current},
      {false, 18'750},
      {true, -1'000'000, SeekOrigin::Current},
      {false, 5},  // refused
      {true, 65'530, SeekOrigin::Start},
      {false, 18'750},  // from inside a page
      {true, 4'096, SeekOrigin::Start},
      {false, 0},
      {false, 1},
  };
  steps.insert(steps.end(), others.begin(), others.end());
  for (const uint32_t readAhead : {uint32_t{0}, uint32_t{65'536}, Drive::kReadAhead}) {
    Drive drive(folder.path(), readAhead);
    drive.MapFileContents("HELD.BIN", bytes);
    auto file = drive.Open("DATA.BIN");
    auto second = drive.Open("data.bin");  // open at once, read without the buffer
    auto held = drive.Open("HELD.BIN");
    ASSERT_TRUE(file && second && held);
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE(testing::Message() << "read-ahead " << readAhead << ", step " << i);
      if (step.seek) {
        const int32_t expected = held->Seek(step.value, step.origin);
        EXPECT_EQ(file->Seek(step.value, step.origin), expected);
        EXPECT_EQ(second->Seek(step.value, step.origin), expected);
      } else {
        const auto count = static_cast<uint32_t>(step.value);
        const std::string expected = ReadPiece(*held, count);
        EXPECT_EQ(ReadPiece(*file, count), expected);
        EXPECT_EQ(ReadPiece(*second, count), expected);
      }
    }
  }
}

// A file changed while the door waited on the host reads from then on as the
// file now is; one renamed over keeps being read, as its descriptor does.
TEST(Drive, AHostFileChangedWhileTheDoorWaitedReadsAsItIsNow) {
  const std::string before = Pattern(200'000);
  const std::string rewritten = Pattern(200'000, 101);
  const std::string grown = before + Pattern(40'000, 33);
  const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const struct {
    const char* change;
    std::function<void(const std::filesystem::path&)> make;
    std::string after;  // what a read from the start would give now
  } cases[] = {
      {"cut", [](const auto& path) { std::filesystem::resize_file(path, 30'000); },
       before.substr(0, 30'000)},
      {"cut inside the piece read",
       [](const auto& path) { std::filesystem::resize_file(path, 100); }, before.substr(0, 100)},
      {"grown",
       [&](const auto& path) {
         std::ofstream(path, std::ios::binary | std::ios::app) << grown.substr(before.size());
       },
       grown},
      {"written anew", [&](const auto& path) { write(path, rewritten); }, rewritten},
      {"replaced by another",
       [&](const auto& path) {
         write(path.parent_path() / "NEW.BIN", rewritten);
         std::filesystem::rename(path.parent_path() / "NEW.BIN", path);
       },
       before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    TempDirectory folder;
    folder.Write("DATA.BIN", before);
    Drive drive(folder.path(), 65'536);
    auto file = drive.Open("DATA.BIN");
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadPiece(*file, 18'750), before.substr(0, 18'750));
    c.make(folder.path() / "DATA.BIN");
    drive.HostAnswered();
    std::string rest;
    for (std::string piece; !(piece = ReadPiece(*file, 18'750)).empty();) rest += piece;
    EXPECT_EQ(rest, c.after.size() > 18'750 ? c.after.substr(18'750) : "");
  }
}

// A count the system tells of this process ("syscr:" of /proc/self/io, say),
// where it tells it.
std::optional<long> ProcessCount(const char* file, std::string_view name) {
  std::ifstream counts(file);
  for (std::string word; counts >> word;) {
    long count = 0;
    if (word == name && counts >> count) return count;
  }
  return std::nullopt;
}

// The number of read calls this process has made.
std::optional<long> ReadCalls() { return ProcessCount("/proc/self/io", "syscr:"); }

TEST(Drive, AHostFileIsReadWithoutAReadCallPerBlock) {
  TempDirectory folder;
  folder.Write("DATA.BIN", Pattern(4 * Drive::kReadAhead));
  Drive drive(folder.path());
  auto file = drive.Open("DATA.BIN");
  ASSERT_TRUE(file);
  const std::optional<long> before = ReadCalls();
  if (!before) GTEST_SKIP() << "no count of read calls here";
  size_t total = 0;
  for (std::string piece; !(piece = ReadPiece(*file, 18'750)).empty();) total += piece.size();
  const std::optional<long> after = ReadCalls();
  ASSERT_TRUE(after);
  EXPECT_EQ(total, 4 * Drive::kReadAhead);
  // The reads of /proc itself, and not one a block.
  EXPECT_LE(*after - *before, 12) << "blocks read: " << total / 18'750;
}

// The file's pages this process holds.
std::optional<long> FilePagesHeldKiB() { return ProcessCount("/proc/self/status", "RssFile:"); }

TEST(Drive, AHostFileReadWholeHoldsNoMoreThanTheReadAheadOfIt) {
#if defined(PATHMERE_TESTS_UNDER_EMULATOR)
  // What the system tells of this process is the emulator's, and qemu-user
  // takes the door's letting go of pages as a hint it may ignore.
  GTEST_SKIP() << "the pages held are the emulator's";
#endif
  TempDirectory folder;
  folder.Write("DATA.BIN", Pattern(16 * Drive::kReadAhead));
  Drive drive(folder.path());
  auto file = drive.Open("DATA.BIN");
  ASSERT_TRUE(file);
  const std::optional<long> before = FilePagesHeldKiB();
  if (!before) GTEST_SKIP() << "no count of file pages held here";
  long most = 0;
  for (std::string piece; !(piece = ReadPiece(*file, 18'750)).empty();)
    most = std::max(most, FilePagesHeldKiB().value_or(0) - *before);
  // The read-ahead, and what the system maps around the last pages read.
  EXPECT_LE(most, Drive::kReadAhead / 1024 + 256);
}

// A file cut while the door reads it, with no answer of the host between,
// reads from there on as the shorter file: the pages gone from under the
// mapping end the program no more than the file's end would end a read.
TEST(Drive, AHostFileCutWhileTheDoorReadsItReadsAsItIsNow) {
  const std::string before = Pattern(200'000);
  for (const size_t cut : {size_t{0}, size_t{100}, size_t{30'000}, size_t{36'864}}) {
    SCOPED_TRACE(testing::Message() << "cut to " << cut);
    TempDirectory folder;
    folder.Write("DATA.BIN", before);
    Drive drive(folder.path());
    auto file = drive.Open("DATA.BIN");
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadPiece(*file, 18'750), before.substr(0, 18'750));
    std::filesystem::resize_file(folder.path() / "DATA.BIN", cut);
    std::string rest;
    for (std::string piece; !(piece = ReadPiece(*file, 18'750)).empty();) rest += piece;
    EXPECT_EQ(rest, cut > 18'750 ? before.substr(18'750, cut - 18'750) : "");
  }
}

// A fault that is not a copy's still reaches the handler that was there
// before (the host's, which gives the terminals back): none is swallowed.
TEST(MappedCopy, AFaultOutsideACopyReachesTheHandlerBefore) {
#if defined(PATHMERE_TESTS_UNDER_EMULATOR)
  // qemu-user 7.2 runs a child forked by this test program into a fault of
  // its own (armhf) or a loop (arm64) before the child's first line.
  GTEST_SKIP() << "a forked child does not run under the emulator";
#endif
  TempDirectory folder;
  folder.Write("DATA.BIN", Pattern(65'536));
  const std::string path = (folder.path() / "DATA.BIN").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = [](int) { _exit(3); };
    sigaction(SIGBUS, &action, nullptr);
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    const void* at = ::mmap(nullptr, 65'536, PROT_READ, MAP_SHARED, descriptor, 0);
    if (at == MAP_FAILED || !platform::GuardMappedCopies()) _exit(1);
    const auto* mapped = static_cast<const uint8_t*>(at);
    if (::truncate(path.c_str(), 0) != 0) _exit(1);
    uint8_t copy[16];
    if (platform::CopyFromMapping(copy, mapped + 40'000, sizeof copy)) _exit(2);
    [[maybe_unused]] volatile uint8_t touched = mapped[50'000];
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // 3: the handler from before took the fault; 2: the copy did not fail.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
}

}  // namespace
