// The os layer where it does more than pass one call on: the lock, positioned
// I/O around the end of a file, which names reach the same file, and the
// program search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TempDir.h"
#include "os/UFile.h"
#include "os/UFileSystem.h"

TEST(OsFile, ExclusiveLockBelongsToTheOpenFile) {
  TTempDir Dir;
  os::TFile First, Second;
  ASSERT_TRUE(First.OpenOrCreate(Dir / "held"));
  ASSERT_TRUE(Second.OpenOrCreate(Dir / "held"));
  ASSERT_TRUE(First.TryLockExclusive());
  // The same process opening the name again is refused too, without waiting.
  EXPECT_FALSE(Second.TryLockExclusive());
  EXPECT_FALSE(os::LastErrorText().empty());
  First.Close();
  EXPECT_TRUE(Second.TryLockExclusive());
}

TEST(OsFile, PositionedIoAroundTheEnd) {
  TTempDir Dir;
  os::TFile F;
  ASSERT_TRUE(F.Create(Dir / "short"));
  ASSERT_TRUE(F.WriteAt(0, "abcdef", 6));
  char Buf[8] = {};
  EXPECT_EQ(F.ReadAt(4, Buf, sizeof Buf), 2);  // cut short by the end
  EXPECT_EQ(std::string(Buf, 2), "ef");
  EXPECT_EQ(F.ReadAt(6, Buf, sizeof Buf), 0);
  EXPECT_EQ(F.ReadAt(100, Buf, sizeof Buf), 0);

  ASSERT_TRUE(F.WriteAt(8, "Z", 1));  // past the end: the gap reads as zeros
  EXPECT_EQ(F.Size(), 9);
  ASSERT_EQ(F.ReadAt(5, Buf, sizeof Buf), 4);
  EXPECT_EQ(std::string(Buf, 4), std::string("f\0\0Z", 4));

  // Positioned calls leave the file position where it was: at the start.
  ASSERT_TRUE(F.Write("XY", 2));
  ASSERT_EQ(F.ReadAt(0, Buf, 3), 3);
  EXPECT_EQ(std::string(Buf, 3), "XYc");
  ASSERT_TRUE(F.TruncateTo(3));
  EXPECT_EQ(F.Size(), 3);

  os::TFile Missing;
  EXPECT_FALSE(Missing.OpenRead(Dir / "missing"));
  EXPECT_EQ(os::LastErrorText(), "No such file or directory");
}

TEST(OsFileSystem, WhatNamesReach) {
  TTempDir Dir;
  WriteFileBytes(Dir / "a", {1});
  WriteFileBytes(Dir / "twin", {1});
  ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(link((Dir / "a").c_str(), (Dir / "hard").c_str()), 0);
  ASSERT_EQ(symlink((Dir / "a").c_str(), (Dir / "soft").c_str()), 0);
  ASSERT_EQ(symlink((Dir / "missing").c_str(), (Dir / "dangling").c_str()), 0);

  struct TKind { const char* Name; bool Regular, Exists; };
  for (const TKind& C : {TKind{"a", true, true}, TKind{"soft", true, true}, TKind{"sub", false, true},
                         TKind{"dangling", false, true}, TKind{"missing", false, false}}) {
    EXPECT_EQ(os::IsRegularFile(Dir / C.Name), C.Regular) << C.Name;
    EXPECT_EQ(os::EntryExists(Dir / C.Name), C.Exists) << C.Name;
  }

  struct TPair { const char* A; const char* B; bool Same; };
  for (const TPair& C : {TPair{"a", "a", true}, TPair{"a", "sub/../a", true}, TPair{"a", "hard", true},
                         TPair{"a", "soft", true}, TPair{"a", "twin", false}, TPair{"missing", "missing", false},
                         TPair{"dangling", "dangling", false}})
    EXPECT_EQ(os::SameFile(Dir / C.A, Dir / C.B), C.Same) << C.A << " / " << C.B;
}

TEST(OsFileSystem, FindExecutableOnPath) {
  TTempDir Dir;
  auto Program = [&](const std::string& Folder, mode_t Mode) {
    ASSERT_EQ(mkdir((Dir / Folder).c_str(), 0755), 0);
    WriteFileBytes(Dir / (Folder + "/tool"), {'#', '!'});
    ASSERT_EQ(chmod((Dir / (Folder + "/tool")).c_str(), Mode), 0);
  };
  Program("plain", 0644);
  Program("exe", 0755);
  Program("later", 0755);
  ASSERT_EQ(mkdir((Dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((Dir / "folder/tool").c_str(), 0755), 0);  // searchable, but no program

  const std::string OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct TCase { std::string Path; std::string Found; };
  for (const TCase& C : {TCase{Dir / "plain:" + Dir / "folder:" + Dir / "exe:" + Dir / "later", Dir / "exe/tool"},
                         TCase{"::" + Dir / "later", Dir / "later/tool"},  // empty entries, no slash
                         TCase{Dir / "later/:" + Dir / "exe/", Dir / "later/tool"},
                         TCase{Dir / "plain", ""}, TCase{"", ""}}) {
    setenv("PATH", C.Path.c_str(), 1);
    EXPECT_EQ(os::FindExecutableOnPath("tool"), C.Found) << "PATH=" << C.Path;
  }
  setenv("PATH", OldPath.c_str(), 1);
}
