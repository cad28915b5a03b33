// What recordings are called: the records folder, the normalised name of the
// name box, and the numbering of the per-device files.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "URecordNames.h"

namespace {

std::tm At(int Y, int Mo, int D, int H, int Mi, int S) {
  std::tm T{};
  T.tm_year = Y - 1900;
  T.tm_mon = Mo - 1;
  T.tm_mday = D;
  T.tm_hour = H;
  T.tm_min = Mi;
  T.tm_sec = S;
  return T;
}

TEST(Names, RecordsDirFollowsXdgDataHomeThenHome) {
  EXPECT_EQ(RecordsDirFor("/data", "/home/u"), "/data/Brenwick/Records/");
  EXPECT_EQ(RecordsDirFor("/data/", "/home/u"), "/data/Brenwick/Records/");
  EXPECT_EQ(RecordsDirFor(nullptr, "/home/u"), "/home/u/.local/share/Brenwick/Records/");
  EXPECT_EQ(RecordsDirFor("", "/home/u/"), "/home/u/.local/share/Brenwick/Records/");
  // A relative XDG_DATA_HOME is not valid and is ignored.
  EXPECT_EQ(RecordsDirFor("data", "/home/u"), "/home/u/.local/share/Brenwick/Records/");
  EXPECT_EQ(RecordsDirFor(nullptr, nullptr), "/Brenwick/Records/");
}

TEST(Names, NormalisedNames) {
  const std::string R = "/home/u/.local/share/Brenwick/Records/";
  const std::tm Now = At(2024, 3, 15, 14, 5, 9);
  struct {
    const char* Text;
    std::string Expected;
  } Cases[] = {
      {"", R + "240315_140509.wav"},
      {"talk", R + "talk.wav"},
      {"talk.mp3", R + "talk.wav"},
      {"sub/talk", R + "sub/talk.wav"},
      {"/rec/talk", "/rec/talk.wav"},
      {"/rec/talk.x.mp3", "/rec/talk.x.wav"},
      {"/rec.d/talk", "/rec.d/talk.wav"},  // the full stop of a folder is no extension
      {"a", R + "a.wav"},
  };
  for (const auto& C : Cases) EXPECT_EQ(NormaliseRecordName(C.Text, R, Now), C.Expected) << C.Text;
  EXPECT_EQ(RecordTimeStamp(At(2009, 12, 1, 0, 0, 0)), "091201_000000");
}

// A made-up disk for the numbering.
struct TDisk {
  std::set<std::string> Files;
  std::function<bool(const std::string&)> Exists() {
    return [this](const std::string& N) { return Files.count(N) > 0; };
  }
};

TEST(Names, OneDeviceTakesThePlainNameWhileItIsFree) {
  TDisk Disk;
  int Counter = 0;
  std::string Result;
  EXPECT_EQ(MakeDeviceFileName("/r/talk.wav", false, Counter, Result, Disk.Exists()), "/r/talk.wav");
  EXPECT_EQ(Counter, 0);
  EXPECT_EQ(Result, "/r/talk.wav");

  Disk.Files = {"/r/talk.wav"};
  Result.clear();
  EXPECT_EQ(MakeDeviceFileName("/r/talk.wav", false, Counter, Result, Disk.Exists()), "/r/talk_1.wav");
  EXPECT_EQ(Counter, 1);
  EXPECT_EQ(Result, "/r/talk_1.wav");
}

TEST(Names, SeveralDevicesAreNumberedAndTheCounterGoesOn) {
  TDisk Disk;
  int Counter = 0;
  std::string Result;
  std::vector<std::string> Got;
  for (int I = 0; I < 3; ++I) Got.push_back(MakeDeviceFileName("/x/talk.wav", true, Counter, Result, Disk.Exists()));
  EXPECT_EQ(Got, (std::vector<std::string>{"/x/talk_1.wav", "/x/talk_2.wav", "/x/talk_3.wav"}));
  EXPECT_EQ(Result, "/x/talk_1.wav:_2:_3");

  // The next recording of the same run: 4, 5, 6.
  Result.clear();
  Got.clear();
  for (int I = 0; I < 3; ++I) Got.push_back(MakeDeviceFileName("/x/talk.wav", true, Counter, Result, Disk.Exists()));
  EXPECT_EQ(Got, (std::vector<std::string>{"/x/talk_4.wav", "/x/talk_5.wav", "/x/talk_6.wav"}));
  EXPECT_EQ(Result, "/x/talk_4.wav:_5:_6");
}

TEST(Names, AnExistingNumberedNameIsSkippedAndItsNumberUsedUp) {
  TDisk Disk;
  Disk.Files = {"/x/talk_1.wav"};
  int Counter = 0;
  std::string Result;
  std::vector<std::string> Got;
  for (int I = 0; I < 3; ++I) Got.push_back(MakeDeviceFileName("/x/talk.wav", true, Counter, Result, Disk.Exists()));
  EXPECT_EQ(Got, (std::vector<std::string>{"/x/talk_2.wav", "/x/talk_3.wav", "/x/talk_4.wav"}));
  EXPECT_EQ(Result, "/x/talk_2.wav:_3:_4");
  EXPECT_EQ(Counter, 4);
}

TEST(Names, NumbersAreBuiltFromTheBaseNotFromThePreviousCandidate) {
  TDisk Disk;
  Disk.Files = {"/x/talk.wav", "/x/talk_1.wav", "/x/talk_2.wav"};
  int Counter = 0;
  std::string Result;
  EXPECT_EQ(MakeDeviceFileName("/x/talk.wav", false, Counter, Result, Disk.Exists()), "/x/talk_3.wav");
}

}  // namespace
