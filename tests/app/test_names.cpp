// What recordings are called: the records folder, the normalised name of the
// name box, and the numbering of the per-device files.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

// The environment variable Name set to Value (unset for nullptr) while it
// lives.
class TEnvironment {
public:
  TEnvironment(const char* Name, const char* Value) : FName(Name), FHad(std::getenv(Name) != nullptr) {
    if (FHad) FOld = std::getenv(Name);
    if (Value) setenv(Name, Value, 1);
    else unsetenv(Name);
  }
  ~TEnvironment() {
    if (FHad) setenv(FName.c_str(), FOld.c_str(), 1);
    else unsetenv(FName.c_str());
  }

private:
  std::string FName, FOld;
  bool FHad;
};

TEST(Names, RecordsDirFollowsXdgDataHomeThenHome) {
  const struct {
    const char* Xdg;
    const char* Home;
    const char* Expected;
  } Cases[] = {
      {"/data", "/home/u", "/data/Brenwick/Records/"},
      {"/data/", "/home/u", "/data/Brenwick/Records/"},
      {nullptr, "/home/u", "/home/u/.local/share/Brenwick/Records/"},
      {"", "/home/u/", "/home/u/.local/share/Brenwick/Records/"},
      // A relative XDG_DATA_HOME is not valid and is ignored.
      {"data", "/home/u", "/home/u/.local/share/Brenwick/Records/"},
  };
  for (const auto& C : Cases) {
    TEnvironment Xdg("XDG_DATA_HOME", C.Xdg), Home("HOME", C.Home);
    EXPECT_EQ(RecordsDirOfEnvironment(), C.Expected) << (C.Xdg ? C.Xdg : "(unset)") << " " << C.Home;
  }
}

TEST(Names, WithoutHomeTheRecordsGoBelowTheAccountsHome) {
  const passwd* Pw = getpwuid(getuid());
  ASSERT_TRUE(Pw && Pw->pw_dir && *Pw->pw_dir);
  std::string Account = Pw->pw_dir;
  if (Account.back() != '/') Account += '/';
  TEnvironment Home("HOME", nullptr), Xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(RecordsDirOfEnvironment(), Account + ".local/share/Brenwick/Records/");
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

TEST(Names, DeviceFileNamesAndTheResultName) {
  // Each take hands out one name per device; a recording with one device
  // asks for the plain name, several ask for numbers. The counter lives for
  // the whole program run.
  struct {
    const char* Case;
    std::set<std::string> OnDisk;
    bool Numbered;
    int Devices;
    std::vector<std::vector<std::string>> Takes;  // names per take
    std::vector<std::string> Results;             // the result name per take
    int CounterAfter;
  } Cases[] = {
      {"one device, the plain name is free", {}, false, 1, {{"/x/talk.wav"}}, {"/x/talk.wav"}, 0},
      {"one device, the plain name is taken", {"/x/talk.wav"}, false, 1, {{"/x/talk_1.wav"}}, {"/x/talk_1.wav"}, 1},
      {"numbers are built from the base, not from the previous candidate",
       {"/x/talk.wav", "/x/talk_1.wav", "/x/talk_2.wav"},
       false,
       1,
       {{"/x/talk_3.wav"}},
       {"/x/talk_3.wav"},
       3},
      {"several devices, and the next take goes on counting",
       {},
       true,
       3,
       {{"/x/talk_1.wav", "/x/talk_2.wav", "/x/talk_3.wav"}, {"/x/talk_4.wav", "/x/talk_5.wav", "/x/talk_6.wav"}},
       {"/x/talk_1.wav:_2:_3", "/x/talk_4.wav:_5:_6"},
       6},
      {"a numbered name on disk is skipped and its number used up",
       {"/x/talk_1.wav"},
       true,
       3,
       {{"/x/talk_2.wav", "/x/talk_3.wav", "/x/talk_4.wav"}},
       {"/x/talk_2.wav:_3:_4"},
       4},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TDisk Disk;
    Disk.Files = C.OnDisk;
    int Counter = 0;
    for (size_t T = 0; T < C.Takes.size(); ++T) {
      std::string Result;
      std::vector<std::string> Got;
      for (int D = 0; D < C.Devices; ++D)
        Got.push_back(MakeDeviceFileName("/x/talk.wav", C.Numbered, Counter, Result, Disk.Exists()));
      EXPECT_EQ(Got, C.Takes[T]);
      EXPECT_EQ(Result, C.Results[T]);
    }
    EXPECT_EQ(Counter, C.CounterAfter);
  }
}

}  // namespace
