#include "platform/host/board/data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/scripted.h"

namespace {

using platform::host::CheckDataFile;
using platform::host::DataFileEntry;

const std::string kEntry = [] {
  std::string entry(125, '\0');
  entry[1] = 1;
  entry.replace(8, 5, "RELAY");
  return entry;
}();

struct DataCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;  // makes `path`
  bool named;
  bool opens;
  std::string problem;  // {path} and {dir} stand for the file and its folder
};

std::string Replaced(std::string text, std::string_view from, const std::string& to) {
  if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(descriptor);
}

// What the sysop is told of each file the door may be given.
TEST(DataFileCheck, SaysWhatIsWrongInTheSysopsWords) {
  const DataCase cases[] = {
      {"whole entries", [](auto& p) { Write(p, kEntry + kEntry); }, true, true, ""},
      {"a link to a data file",
       [](auto& p) {
         Write(p.string() + ".real", kEntry);
         std::filesystem::create_symlink(p.string() + ".real", p);
       },
       true, true, ""},
      {"not there, named", [](auto&) {}, true, false,
       "no data file: {path} is not there; make it with pathmere-nodelist"},
      {"not there, looked for", [](auto&) {}, false, false,
       "no data file: {path} is not there; make it with pathmere-nodelist, or name it with -d"},
      {"a folder, named", [](auto& p) { std::filesystem::create_directory(p); }, true, false,
       "no data file: {path} is a folder, not a data file; give -d the data file's own path"},
      {"a folder, looked for", [](auto& p) { std::filesystem::create_directory(p); }, false, false,
       "no data file: {path} is a folder, not a data file"},
      {"a FIFO", [](auto& p) { mkfifo(p.c_str(), 0644); }, true, false,
       "no data file: {path} is a FIFO"},
      {"a dangling link", [](auto& p) { std::filesystem::create_symlink("gone.bbs", p); }, true,
       false,
       "no data file: {path} is a link to gone.bbs, which is not there; make it with "
       "pathmere-nodelist"},
      {"in a file, not a folder",
       [](auto& p) {
         std::filesystem::remove(p.parent_path());
         Write(p.parent_path(), "");
       },
       true, false, "no data file: {path} is not there: {dir} is not a folder"},
      {"empty", [](auto& p) { Write(p, ""); }, true, true,
       "data file: {path} is empty: it holds no entries; make it with pathmere-nodelist"},
      {"a text nodelist",
       [](auto& p) {
         Write(p, ";A Nodelist for Friday\r\nZone,1,Zone_One,Here,Op,-Unpub-,300\r\n");
       },
       true, true,
       "data file: {path} is not a data file made by pathmere-nodelist: it looks like a text "
       "nodelist; compile it with pathmere-nodelist, which writes the data file QNL_DAT.BBS"},
      {"200 bytes", [](auto& p) { Write(p, kEntry + std::string(75, '\0')); }, true, true,
       "data file: {path} is 200 bytes, not a whole number of 125-byte entries: it is not a data "
       "file "
       "made by pathmere-nodelist, or it was cut short; make it again with pathmere-nodelist"},
      {"at the door's limit",
       [](auto& p) {
         Write(p, kEntry);
         ASSERT_EQ(truncate(p.c_str(), 2147483647 - 2147483647 % 125), 0);
       },
       true, true, ""},
      {"past 2 GiB",
       [](auto& p) {
         Write(p, kEntry);
         ASSERT_EQ(truncate(p.c_str(), 2147483750), 0);
       },
       true, true,
       "data file: {path} is 2147483750 bytes, more than the door can read (at most 2147483647 "
       "bytes, 17179869 entries); the door finds 0 entries in it"},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDirectory directory;
    std::filesystem::path path = directory.path() / "board" / "QNL_DAT.BBS";
    std::filesystem::create_directory(path.parent_path());
    c.make(path);
    const auto check = CheckDataFile(path, c.named);
    EXPECT_EQ(check.opens, c.opens);
    EXPECT_EQ(check.problem, Replaced(Replaced(c.problem, "{path}", path.string()), "{dir}",
                                      path.parent_path().string()));
  }
}

// Root may enter any folder and read any file: these need another user.
TEST(DataFileCheck, NamesWhatThePermissionsRefuse) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads everything";
  testing_support::TempDirectory directory;
  const std::filesystem::path closed = directory.path() / "closed";
  std::filesystem::create_directory(closed);
  Write(closed / "QNL_DAT.BBS", kEntry);
  const std::filesystem::path unreadable = directory.path() / "unreadable.bbs";
  Write(unreadable, kEntry);
  chmod(unreadable.c_str(), 0);
  chmod(closed.c_str(), 0);
  EXPECT_EQ(CheckDataFile(closed / "QNL_DAT.BBS", true).problem,
            "no data file: " + (closed / "QNL_DAT.BBS").string() +
                " cannot be reached: the door may not enter the folder " + closed.string() +
                " (permission denied)");
  EXPECT_EQ(CheckDataFile(unreadable, true).problem,
            "no data file: cannot read " + unreadable.string() + ": Permission denied");
  chmod(closed.c_str(), 0755);
}

TEST(DataFileCheck, TheEntryInTheFolderIsFoundInAnyCaseAndOfAnyKind) {
  testing_support::TempDirectory directory;
  EXPECT_EQ(DataFileEntry(directory.path(), "QNL_DAT.BBS"), directory.path() / "QNL_DAT.BBS");
  std::filesystem::create_symlink("nowhere", directory.path() / "qnl_dat.bbs");
  EXPECT_EQ(DataFileEntry(directory.path(), "QNL_DAT.BBS"), directory.path() / "qnl_dat.bbs");
}

}  // namespace
