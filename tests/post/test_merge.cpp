#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "ULog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "UMerge.h"
#include "UTagged.h"
#include "UWAV.h"
#include "WindowRecorder.h"

namespace {

using TSamples = std::vector<int16_t>;

void WriteWav(const std::string& Name, uint16_t Channels, const TSamples& S) {
  TWAVFile W(Name, Channels, 44100, 16);
  ASSERT_TRUE(W.IsOpen());
  W.Write(S.data(), int32_t(S.size() * 2));
  W.Finish();
}

struct TWav {
  uint16_t Channels = 0;
  uint32_t Rate = 0;
  uint16_t Bits = 0;
  TSamples Samples;
};

TWav ReadWav(const std::string& Name) {
  TWAVFile R(Name);
  TWav W{R.Format().nChannels, R.Format().nSamplesPerSec, R.Format().wBitsPerSample, {}};
  W.Samples.resize(size_t(R.DataSize() / 2));
  R.Read(0, int32_t(R.DataSize()), W.Samples.data());
  return W;
}

TSamples Noise(size_t N, unsigned Seed) {
  std::mt19937 G(Seed);
  std::uniform_int_distribution<int> D(-32768, 32767);
  TSamples S(N);
  for (auto& V : S) V = int16_t(D(G));
  return S;
}

int16_t Sat(int A, int B) { return int16_t(std::clamp(A + B, -32768, 32767)); }

bool Exists(const std::string& Name) { return std::filesystem::exists(Name); }

}  // namespace

TEST(UniqueFileName, Series) {
  TTempDir Dir;
  struct {
    std::vector<std::string> Taken;
    std::string Asked, Expected;
  } Cases[] = {
      {{}, "talk.wav", "talk.wav"},
      {{"talk.wav"}, "talk.wav", "talk_001.wav"},
      {{"talk.wav", "talk_001.wav", "talk_002.wav"}, "talk.wav", "talk_003.wav"},
      {{"talk_007.wav"}, "talk_007.wav", "talk_008.wav"},
      {{"talk_007.wav", "talk_008.wav"}, "talk_007.wav", "talk_009.wav"},
      {{"talk_abc.wav"}, "talk_abc.wav", "talk_abc_001.wav"},
      {{"_001.wav"}, "_001.wav", "_001_001.wav"},
      {{"talk_999.wav"}, "talk_999.wav", "talk_1000.wav"},
      {{"talk_1000.wav"}, "talk_1000.wav", "talk_1000_001.wav"},
      {{"talk"}, "talk", "talk_001"},
      {{"talk.x.mp3"}, "talk.x.mp3", "talk.x_001.mp3"},
      {{"talk.wav", "talk_001.wav/"}, "talk.wav", "talk_002.wav"},  // a folder takes a name too
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Asked);
    TTempDir Case;
    for (auto& T : C.Taken) {
      if (T.back() == '/')
        std::filesystem::create_directory(Case / T);
      else
        WriteFileBytes(Case / T, {1});
    }
    EXPECT_EQ(GetUniqueFileName(Case / C.Asked), Case / C.Expected);
  }
  EXPECT_EQ(GetUniqueFileName(""), "");
  // The folder part is never taken apart: a dot or "_123" there is no extension or number.
  std::filesystem::create_directory(Dir / "rec.d_123");
  WriteFileBytes(Dir / "rec.d_123/take", {1});
  EXPECT_EQ(GetUniqueFileName(Dir / "rec.d_123/take"), Dir / "rec.d_123/take_001");
}

TEST(Merge, SaturatingSum) {
  TTempDir Dir;
  struct {
    int A, B, Sum;
  } Cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {1000, -3000, -2000},
               {32767, 32767, 32767}, {-32768, -1, -32768},     {0, 0, 0}};
  TSamples A, B;
  for (auto& C : Cases) {
    A.push_back(int16_t(C.A));
    B.push_back(int16_t(C.B));
  }
  WriteWav(Dir / "a.wav", 2, A);
  WriteWav(Dir / "b.wav", 2, B);
  TWindowRecorder Win;
  ASSERT_EQ(MergeWavFiles({Dir / "a.wav", Dir / "b.wav"}, Dir / "m.wav", false, Win), Dir / "m.wav");
  TWav M = ReadWav(Dir / "m.wav");
  ASSERT_EQ(M.Samples.size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); ++I) EXPECT_EQ(M.Samples[I], Cases[I].Sum) << Cases[I].A << " + " << Cases[I].B;
  EXPECT_TRUE(Win.Boxes.empty());
}

// Two seconds of stereo: two full cycles, every sample the clipped sum, the
// window served after every cycle (the last, empty one included), and the
// sources deleted once the merged file is complete.
TEST(Merge, TwoStereoInputsOverSeveralCycles) {
  TTempDir Dir;
  const TSamples A = Noise(88200, 1), B = Noise(88200, 2);
  WriteWav(Dir / "talk_1.wav", 2, A);
  WriteWav(Dir / "talk_2.wav", 2, B);
  TWindowRecorder Win;
  ASSERT_EQ(MergeWavFiles({Dir / "talk_1.wav", Dir / "talk_2.wav"}, Dir / "talk.wav", true, Win), Dir / "talk.wav");
  TWav M = ReadWav(Dir / "talk.wav");
  EXPECT_EQ(M.Channels, 2);
  EXPECT_EQ(M.Rate, 44100u);
  EXPECT_EQ(M.Bits, 16);
  ASSERT_EQ(M.Samples.size(), 88200u);  // 176400 bytes
  for (size_t I = 0; I < A.size(); ++I) ASSERT_EQ(M.Samples[I], Sat(A[I], B[I])) << I;
  EXPECT_EQ(Win.Pumps, 3);
  EXPECT_FALSE(Exists(Dir / "talk_1.wav"));
  EXPECT_FALSE(Exists(Dir / "talk_2.wav"));
}

TEST(Merge, MonoIsWidenedToStereo) {
  TTempDir Dir;
  const TSamples Mono = Noise(50000, 3), Stereo = Noise(100000, 4);
  WriteWav(Dir / "mono.wav", 1, Mono);
  WriteWav(Dir / "stereo.wav", 2, Stereo);
  for (bool MonoFirst : {true, false}) {
    SCOPED_TRACE(MonoFirst);
    std::vector<std::string> Files = {Dir / "mono.wav", Dir / "stereo.wav"};
    if (!MonoFirst) std::swap(Files[0], Files[1]);
    TWindowRecorder Win;
    ASSERT_FALSE(MergeWavFiles(Files, Dir / "out.wav", false, Win).empty());
    TWav M = ReadWav(Dir / "out.wav");
    EXPECT_EQ(M.Channels, 2);
    ASSERT_EQ(M.Samples.size(), 100000u);
    for (size_t J = 0; J < Mono.size(); ++J) {
      ASSERT_EQ(M.Samples[2 * J], Sat(Mono[J], Stereo[2 * J])) << J;
      ASSERT_EQ(M.Samples[2 * J + 1], Sat(Mono[J], Stereo[2 * J + 1])) << J;
    }
  }
}

TEST(Merge, AsLongAsTheLongestInput) {
  TTempDir Dir;
  const TSamples Long = Noise(50000, 5), Short = Noise(20000, 6);  // 100000 and 40000 bytes
  WriteWav(Dir / "long.wav", 2, Long);
  WriteWav(Dir / "short.wav", 2, Short);
  for (bool LongFirst : {true, false}) {
    SCOPED_TRACE(LongFirst);
    std::vector<std::string> Files = {Dir / "long.wav", Dir / "short.wav"};
    if (!LongFirst) std::swap(Files[0], Files[1]);
    TWindowRecorder Win;
    ASSERT_FALSE(MergeWavFiles(Files, Dir / "out.wav", false, Win).empty());
    TWav M = ReadWav(Dir / "out.wav");
    ASSERT_EQ(M.Samples.size(), 50000u);
    for (size_t I = 0; I < Short.size(); ++I) ASSERT_EQ(M.Samples[I], Sat(Long[I], Short[I])) << I;
    EXPECT_TRUE(std::equal(M.Samples.begin() + 20000, M.Samples.end(), Long.begin() + 20000));
  }
}

// Mono against eight channels: 44100 slots are not a whole number of
// eight-channel frames, so every cycle must still cover whole frames or the
// mono input would slide against the other one.
TEST(Merge, WideningStaysFrameAligned) {
  TTempDir Dir;
  const size_t Frames = 12000;  // more than two cycles
  const TSamples Mono = Noise(Frames, 7), Eight = Noise(Frames * 8, 8);
  WriteWav(Dir / "mono.wav", 1, Mono);
  WriteWav(Dir / "eight.wav", 8, Eight);
  TWindowRecorder Win;
  ASSERT_FALSE(MergeWavFiles({Dir / "mono.wav", Dir / "eight.wav"}, Dir / "out.wav", false, Win).empty());
  TWav M = ReadWav(Dir / "out.wav");
  EXPECT_EQ(M.Channels, 8);
  ASSERT_EQ(M.Samples.size(), Frames * 8);
  for (size_t J = 0; J < Frames; ++J)
    for (size_t K = 0; K < 8; ++K) ASSERT_EQ(M.Samples[J * 8 + K], Sat(Mono[J], Eight[J * 8 + K])) << J << "," << K;
}

// A recording cut short by a crash (its sizes never written) merges with all its samples.
TEST(Merge, UnfinishedRecordingContributesItsSamples) {
  TTempDir Dir;
  const TSamples A = Noise(30000, 9), B = Noise(10000, 10);
  {
    TWAVFile Crashed(Dir / "crashed.wav", 2, 44100, 16);
    Crashed.Write(A.data(), int32_t(A.size() * 2));
  }
  WriteWav(Dir / "b.wav", 2, B);
  TWindowRecorder Win;
  ASSERT_FALSE(MergeWavFiles({Dir / "crashed.wav", Dir / "b.wav"}, Dir / "out.wav", false, Win).empty());
  TWav M = ReadWav(Dir / "out.wav");
  ASSERT_EQ(M.Samples.size(), A.size());
  EXPECT_EQ(M.Samples[5], Sat(A[5], B[5]));
  EXPECT_EQ(M.Samples.back(), A.back());
}

// Inputs that cannot be used: a "Warning" box with the reason, nothing
// created, nothing deleted.
TEST(Merge, InputThatDoesNotOpen) {
  TTempDir Dir;
  WriteWav(Dir / "good.wav", 2, Noise(1000, 11));
  std::vector<uint8_t> NoData = ReadFileBytes(Dir / "good.wav");
  NoData.resize(38);  // header up to the fmt chunk only
  WriteFileBytes(Dir / "nodata.wav", NoData);
  std::filesystem::create_directory(Dir / "folder.wav");

  struct {
    std::string Bad, Text;
  } Cases[] = {
      {Dir / "nodata.wav", "UWAV.@137-551@: TWAVFile: DATA not found"},
      {Dir / "missing.wav", "Не удалось открыть файл \"" + Dir / "missing.wav" + "\"."},
      {Dir / "folder.wav", "Не удалось открыть файл \"" + Dir / "folder.wav" + "\"."},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Bad);
    TWindowRecorder Win;
    EXPECT_EQ(MergeWavFiles({Dir / "good.wav", C.Bad}, Dir / "out.wav", true, Win), "");
    ASSERT_EQ(Win.Boxes.size(), 1u);
    EXPECT_EQ(Win.Boxes[0].Owner, nullptr);
    EXPECT_EQ(Win.Boxes[0].Caption, "Warning");
    EXPECT_EQ(Win.Boxes[0].Text, C.Text);
    EXPECT_EQ(Win.Boxes[0].Icon, TMessageIcon::Warning);
    EXPECT_FALSE(Exists(Dir / "out.wav"));
    EXPECT_TRUE(Exists(Dir / "good.wav"));
    EXPECT_TRUE(Exists(Dir / "nodata.wav"));
  }
}

// Outputs that cannot be created: tests run as root, which ignores a
// read-only folder, so the names used are ones no one can create (below a
// regular file, inside /proc) and the name of an input itself.
TEST(Merge, OutputThatCannotBeCreated) {
  TTempDir Dir;
  const TSamples A = Noise(1000, 12);
  WriteWav(Dir / "a.wav", 2, A);
  WriteWav(Dir / "b.wav", 2, Noise(1000, 13));
  const std::vector<uint8_t> Before = ReadFileBytes(Dir / "a.wav");
#ifdef _WIN32
  const std::string NoFolder = Dir / "missing/merged.wav";  // (no /proc)
#else
  const std::string NoFolder = "/proc/merged.wav";
#endif
  for (const std::string& Out : {Dir / "a.wav/merged.wav", NoFolder, Dir / "a.wav"}) {
    SCOPED_TRACE(Out);
    TWindowRecorder Win;
    EXPECT_EQ(MergeWavFiles({Dir / "a.wav", Dir / "b.wav"}, Out, true, Win), "");
    ASSERT_EQ(Win.Boxes.size(), 1u);
    EXPECT_EQ(Win.Boxes[0].Owner, nullptr);
    EXPECT_EQ(Win.Boxes[0].Caption, "Внимание");
    EXPECT_EQ(Win.Boxes[0].Text, "Не удалось создать итоговый файл.");
    EXPECT_EQ(Win.Boxes[0].Icon, TMessageIcon::None);
    EXPECT_EQ(ReadFileBytes(Dir / "a.wav"), Before);
    EXPECT_TRUE(Exists(Dir / "b.wav"));
    // The log says why.
    const std::string Logged = ReadFileText(Log().FileName());
    EXPECT_TRUE(Logged.find("MergeWavFiles: cannot create \"" + Out + "\": ") != std::string::npos ||
                Logged.find("MergeWavFiles: \"" + Out + "\" is one of the files to merge") != std::string::npos);
  }
}

TEST(Merge, AnOutputWhoseHeaderCannotBeWrittenIsRemoved) {
  if (!TFileSizeLimit::Works) GTEST_SKIP() << "no per-process file-size limit on this system";
  // A disk that fills while the header goes out would leave a file of a few
  // bytes that no program can open.
  TTempDir Dir;
  WriteWav(Dir / "a.wav", 2, Noise(1000, 15));
  WriteWav(Dir / "b.wav", 2, Noise(1000, 16));
  TWindowRecorder Win;
  {
    TFileSizeLimit Full(20);
    EXPECT_EQ(MergeWavFiles({Dir / "a.wav", Dir / "b.wav"}, Dir / "out.wav", true, Win), "");
  }
  ASSERT_EQ(Win.Boxes.size(), 1u);
  EXPECT_EQ(Win.Boxes[0].Text, "Не удалось создать итоговый файл.");
  EXPECT_FALSE(Exists(Dir / "out.wav"));
  EXPECT_TRUE(Exists(Dir / "a.wav"));
  EXPECT_TRUE(Exists(Dir / "b.wav"));
}

TEST(Merge, NothingToMerge) {
  TTempDir Dir;
  WriteWav(Dir / "a.wav", 2, Noise(100, 14));
  TWindowRecorder Win;
  EXPECT_EQ(MergeWavFiles({}, Dir / "out.wav", true, Win), "");
  EXPECT_EQ(MergeWavFiles({Dir / "a.wav"}, "", true, Win), "");
  EXPECT_TRUE(Win.Boxes.empty());
  EXPECT_FALSE(Exists(Dir / "out.wav"));
  EXPECT_TRUE(Exists(Dir / "a.wav"));
}

namespace {

// In a child whose files may not grow past 100000 bytes, a merge whose output
// needs more must raise its tagged error and leave every source in place.
// Exit code 3 means it did.
[[noreturn]] void MergeUnderSizeLimit(const TTempDir& Dir) {
  TFileSizeLimit Limit(100000);
  TWindowRecorder Win;
  try {
    MergeWavFiles({Dir / "a.wav", Dir / "b.wav"}, Dir / "out.wav", true, Win);
  } catch (const EVocatraError& E) {
    const bool Tagged = std::strncmp(E.what(), "UMain.@94-177@: UWAV.@136-740@: ", 32) == 0;
    std::_Exit(Tagged && Win.Boxes.empty() && Exists(Dir / "a.wav") && Exists(Dir / "b.wav") ? 3 : 4);
  }
  std::_Exit(5);
}

}  // namespace

TEST(Merge, FailedWriteDeletesNothing) {
  if (!TFileSizeLimit::Works) GTEST_SKIP() << "no per-process file-size limit on this system";
  TTempDir Dir;
  WriteWav(Dir / "a.wav", 2, Noise(88200, 15));
  WriteWav(Dir / "b.wav", 2, Noise(88200, 16));
  EXPECT_EXIT(MergeUnderSizeLimit(Dir), testing::ExitedWithCode(3), "");
  EXPECT_TRUE(Exists(Dir / "a.wav"));
  EXPECT_TRUE(Exists(Dir / "b.wav"));
}
