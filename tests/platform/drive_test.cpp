#include "platform/virtual_pc/drive.h"

#include <gtest/gtest.h>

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
    const auto found = platform::FindIgnoringCase(folder.path(), c.name);
    if (c.found) {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(found->filename(), c.found) << c.name;
    } else {
      EXPECT_FALSE(found) << c.name;
    }
  }
  EXPECT_FALSE(platform::FindIgnoringCase(folder.path() / "missing", "DOOR.SYS"));
}

}  // namespace
