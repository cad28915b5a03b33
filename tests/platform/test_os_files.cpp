// The whole-file calls of the os layer (the settings file and the error log
// use them), on every system and with Cyrillic names: an append that creates,
// a replace in one step, a read of everything, and what counts as a folder.
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "os/UFile.h"
#include "os/UFileSystem.h"

TEST(OsFiles, AppendReplaceAndReadWithCyrillicNames) {
  TTempDir Dir;
  const std::string Log = Dir / "журнал.log";
  ASSERT_TRUE(os::AppendToFile(Log, "первая\r\n"));
  ASSERT_TRUE(os::AppendToFile(Log, "вторая\r\n"));
  std::string Text;
  ASSERT_TRUE(os::ReadWholeFile(Log, Text));
  EXPECT_EQ(Text, "первая\r\nвторая\r\n");

  // More than one read's worth, replacing a file that exists.
  const std::string Big(200000, 'x');
  const std::string Settings = Dir / "Настройки.ini";
  ASSERT_TRUE(os::AppendToFile(Settings, "old"));
  ASSERT_TRUE(os::AppendToFile(Dir / "new.tmp", Big));
  ASSERT_TRUE(os::RenameReplacing(Dir / "new.tmp", Settings));
  ASSERT_TRUE(os::ReadWholeFile(Settings, Text));
  EXPECT_EQ(Text, Big);
  EXPECT_FALSE(os::EntryExists(Dir / "new.tmp"));

  ASSERT_TRUE(os::AppendToFile(Dir / "пустой", ""));
  ASSERT_TRUE(os::ReadWholeFile(Dir / "пустой", Text));
  EXPECT_EQ(Text, "");
  EXPECT_FALSE(os::ReadWholeFile(Dir / "нет такого", Text));
  EXPECT_FALSE(os::LastErrorText().empty());
  EXPECT_FALSE(os::RenameReplacing(Dir / "нет такого", Settings));
  EXPECT_FALSE(os::AppendToFile(Dir / "нет папки/файл", "x"));

  ASSERT_TRUE(os::CreateDirectories(Dir / "папка"));
  EXPECT_TRUE(os::IsFolder(Dir / "папка"));
  EXPECT_FALSE(os::IsFolder(Log));
  EXPECT_FALSE(os::IsFolder(Dir / "нет такого"));
  EXPECT_FALSE(os::IsFolder(""));
}
