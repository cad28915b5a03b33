// The media players of the result files: opening WAV and MP3 files, what a
// player's position, stop, seek and end mean, players of one action sounding
// from the same sample, and playback on a private sound server, also one that
// is gone or stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

#include "KeptOutput.h"
#include "MonitorRecorder.h"
#include "Mp3FileReader.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"
#include "TempDir.h"
#include "UPlayer.h"
#include "UPlayerSource.h"
#include "UTagged.h"
#include "UWAV.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Serves nothing but time: until Done holds, at most 15 s.
bool WaitFor(const std::function<bool()>& Done) {
  const auto End = std::chrono::steady_clock::now() + 15s;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A WAV file of 16-bit Samples (interleaved), or 8-bit when Bits is 8.
void WriteWav(const std::string& Name, uint32_t Rate, uint16_t Channels, const std::vector<int16_t>& Samples,
              uint16_t Bits = 16) {
  TWAVFile Wav(Name, Channels, Rate, Bits);
  ASSERT_TRUE(Wav.IsOpen()) << Name;
  if (Bits == 8) {
    std::vector<uint8_t> B(Samples.size());
    for (size_t I = 0; I < B.size(); ++I) B[I] = static_cast<uint8_t>((Samples[I] >> 8) + 128);
    if (!B.empty()) Wav.Write(B.data(), static_cast<int32_t>(B.size()));
  } else if (!Samples.empty()) {
    Wav.Write(Samples.data(), static_cast<int32_t>(Samples.size() * 2));
  }
  Wav.Finish();
}

void ToneWav(const std::string& Name, double Freq, double Seconds, uint32_t Rate = 44100, uint16_t Channels = 1) {
  WriteWav(Name, Rate, Channels, sig::SinePcm(static_cast<size_t>(Seconds * Rate), Channels, Rate, Freq, -12));
}

// Stereo, silent but for one-sample clicks in one channel (0 left, 1 right)
// every Period frames from frame First on.
void ClickWav(const std::string& Name, int Channel, double Seconds, size_t Period, size_t First, int16_t Level) {
  std::vector<int16_t> S(static_cast<size_t>(Seconds * 44100) * 2, 0);
  for (size_t F = First; F < S.size() / 2; F += Period) S[F * 2 + Channel] = Level;
  WriteWav(Name, 44100, 2, S);
}

// Frames of the samples where a channel holds a click.
std::vector<size_t> Clicks(const std::vector<int16_t>& S, int Channel) {
  std::vector<size_t> At;
  for (size_t F = 0; F < S.size() / 2; ++F)
    if (std::abs(S[F * 2 + Channel]) > 1000) At.push_back(F);
  return At;
}

std::unique_ptr<TMediaPlayer> OpenPlayer(const std::string& Name) {
  auto P = std::make_unique<TMediaPlayer>();
  P->SetFileName(Name);
  P->Open();
  return P;
}

bool HasLame() {
  std::string Out;
  return RunProgram({"sh", "-c", "command -v lame"}, {}, Out) == 0;
}

// An MP3 of a WAV file through the lame program (it tags the file with the
// encoder's delay and padding, which the decoder leaves out again).
std::string EncodeMp3(const std::string& Wav) {
  const std::string Mp3 = Wav.substr(0, Wav.size() - 4) + ".mp3";
  std::string Out;
  EXPECT_EQ(RunProgram({"lame", "--quiet", "-b", "128", Wav, Mp3}, {}, Out, 30000), 0) << Out;
  return Mp3;
}

// ---------------------------------------------------------------- opening

struct TOpenFailure {
  const char* Name;
  const char* File;          // made in the test's folder
  bool Exists;               // with Content, or not at all
  std::string_view Content;
  const char* Reason;        // part of the message
};

void PrintTo(const TOpenFailure& C, std::ostream* Os) { *Os << C.Name; }

class PlayerOpen : public ::testing::TestWithParam<TOpenFailure> {};

TEST_P(PlayerOpen, RaisesNamingTheFileAndWhy) {
  const TOpenFailure& C = GetParam();
  TTempDir Dir;
  const std::string Name = Dir / C.File;
  if (C.Exists) std::ofstream(Name, std::ios::binary) << C.Content;
  TMediaPlayer P;
  P.SetFileName(Name);
  try {
    P.Open();
    FAIL() << "opened";
  } catch (const EVocatraError& E) {
    const std::string M = E.what();
    EXPECT_NE(M.find(Name), std::string::npos) << M;
    EXPECT_NE(M.find(C.Reason), std::string::npos) << M;
  }
  EXPECT_EQ(P.Mode(), mpNotReady);
  P.Play();  // not ready: nothing happens
  EXPECT_EQ(P.Mode(), mpNotReady);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PlayerOpen, ::testing::Values(
  TOpenFailure{"Missing",    "gone.wav",  false, ""sv,    "cannot open the file"},
  TOpenFailure{"OtherKind",  "notes.txt", true,  "hello"sv, "not a WAV or MP3 file"},
  TOpenFailure{"WavNoData",  "cut.wav",   true,
               "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0"sv,
               "TWAVFile: DATA not found"},
  TOpenFailure{"WavNoRiff",  "text.WAV",  true,  "just some text"sv, "TWAVFile: RIFF not found"},
  TOpenFailure{"Mp3Garbage", "noise.mp3", true,  "this is not an MPEG stream at all, only text"sv, "no MPEG audio"}
), [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

struct TLengthCase {
  const char* Name;
  uint32_t Rate;
  uint16_t Channels, Bits;
  size_t Frames;
  int64_t LengthMs;
};

void PrintTo(const TLengthCase& C, std::ostream* Os) { *Os << C.Name; }

class PlayerLength : public ::testing::TestWithParam<TLengthCase> {};

TEST_P(PlayerLength, IsTheFilesDurationInMilliseconds) {
  const TLengthCase& C = GetParam();
  TTempDir Dir;
  WriteWav(Dir / "a.wav", C.Rate, C.Channels, std::vector<int16_t>(C.Frames * C.Channels, 0), C.Bits);
  auto P = OpenPlayer(Dir / "a.wav");
  EXPECT_EQ(P->Length(), C.LengthMs);
  EXPECT_EQ(P->Position(), 0);
  EXPECT_EQ(P->Mode(), mpStopped);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PlayerLength, ::testing::Values(
  TLengthCase{"Stereo44100",  44100, 2, 16, 66150, 1500},
  TLengthCase{"Mono8Bit22050", 22050, 1, 8, 44100, 2000},
  TLengthCase{"Stereo48000",  48000, 2, 16, 24000, 500},
  TLengthCase{"OneFrame",     44100, 1, 16, 1,     0},
  TLengthCase{"Empty",        44100, 2, 16, 0,     0}
), [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// What the players hear of a file: mono in both channels, 8-bit widened, and
// a file at another rate resampled; a read from the middle gives what a read
// straight through gives there.
TEST(PlayerSource, GivesStereoAtTheOutputRateFromAnyFrame) {
  TTempDir Dir;
  std::vector<int16_t> Mono(1000);
  for (size_t I = 0; I < Mono.size(); ++I) Mono[I] = static_cast<int16_t>(I * 30 - 15000);
  WriteWav(Dir / "mono.wav", 44100, 1, Mono);
  WriteWav(Dir / "mono8.wav", 44100, 1, Mono, 8);
  auto Src = OpenPlayerSource(Dir / "mono.wav", 44100);
  ASSERT_EQ(Src->Frames(), 1000u);
  std::vector<int16_t> All(2000), Part(200);
  ASSERT_EQ(Src->Read(0, All.data(), 1000), 1000u);
  for (size_t I = 0; I < 1000; ++I) {
    EXPECT_EQ(All[2 * I], Mono[I]) << I;
    EXPECT_EQ(All[2 * I + 1], Mono[I]) << I;
  }
  ASSERT_EQ(Src->Read(700, Part.data(), 100), 100u);
  EXPECT_TRUE(std::equal(Part.begin(), Part.end(), All.begin() + 1400));
  EXPECT_EQ(Src->Read(950, Part.data(), 100), 50u);  // up to the end
  EXPECT_EQ(Src->Read(1000, Part.data(), 100), 0u);

  auto Src8 = OpenPlayerSource(Dir / "mono8.wav", 44100);
  ASSERT_EQ(Src8->Read(0, All.data(), 1000), 1000u);
  for (size_t I = 0; I < 1000; ++I) EXPECT_EQ(All[2 * I], Mono[I] & ~0xFF) << I;

  // 48 kHz stereo tone: 1000 Hz at the output rate, from the start and after a seek.
  ToneWav(Dir / "t48.wav", 1000, 1.0, 48000, 2);
  auto Src48 = OpenPlayerSource(Dir / "t48.wav", 44100);
  ASSERT_EQ(Src48->Frames(), 44100u);
  std::vector<int16_t> T(44100 * 2);
  ASSERT_EQ(Src48->Read(0, T.data(), 44100), 44100u);
  const auto L = sig::Channel(T, 2, 0);
  EXPECT_NEAR(sig::ZeroCrossingFrequency(L, 2000, 42000, 44100), 1000.0, 0.5);
  std::vector<int16_t> Later(4410 * 2);
  ASSERT_EQ(Src48->Read(22050, Later.data(), 4410), 4410u);
  double Worst = 0;
  for (size_t I = 200; I < 4410 * 2; ++I) Worst = std::max(Worst, std::fabs(double(Later[I]) - T[22050 * 2 + I]));
  EXPECT_LT(Worst, 300) << "a seek in a resampled file lands elsewhere";
}

TEST(PlayerSource, Mp3HasItsExactLengthAndTone) {
  if (!HasLame()) GTEST_SKIP() << "no lame encoder";
  TTempDir Dir;
  ToneWav(Dir / "tone.wav", 1000, 1.0);
  const std::string Mp3 = EncodeMp3(Dir / "tone.wav");
  auto P = OpenPlayer(Mp3);
  EXPECT_EQ(P->Length(), 1000);
  auto Src = OpenPlayerSource(Mp3, 44100);
  std::vector<int16_t> T(Src->Frames() * 2);
  ASSERT_EQ(Src->Read(0, T.data(), Src->Frames()), Src->Frames());
  EXPECT_NEAR(sig::ZeroCrossingFrequency(sig::Channel(T, 2, 1), 4410, 40000, 44100), 1000.0, 1.0);
}

// Bytes this process has read so far (every read call, whatever it read from).
uint64_t BytesRead() {
  std::ifstream Io("/proc/self/io");
  std::string Key;
  uint64_t Value = 0;
  while (Io >> Key >> Value)
    if (Key == "rchar:") return Value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// Opening an MP3 from the encoder reads its head only: the length comes from
// the tag LAME writes (a whole-file scan held the window for seconds on long
// recordings). A file without the tag is scanned. Either way the length is
// what the file holds, to the sample.
TEST(PlayerSource, AnMp3TakesItsLengthFromTheEncodersTag) {
  if (!HasLame()) GTEST_SKIP() << "no lame encoder";
  TTempDir Dir;
  ToneWav(Dir / "long.wav", 1000, 30.0);
  struct {
    const char* Case;
    std::vector<std::string> Options;
    bool HeadOnly;
  } Cases[] = {{"tagged by the encoder", {}, true}, {"without the tag (lame -t)", {"-t"}, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const std::string Mp3 = Dir / (C.HeadOnly ? "tagged.mp3" : "untagged.mp3");
    std::vector<std::string> Argv = {"lame", "--quiet", "-b", "128"};
    Argv.insert(Argv.end(), C.Options.begin(), C.Options.end());
    Argv.insert(Argv.end(), {Dir / "long.wav", Mp3});
    std::string Out;
    ASSERT_EQ(RunProgram(Argv, {}, Out, 60000), 0) << Out;
    const uint64_t Size = std::filesystem::file_size(Mp3);

    const uint64_t Before = BytesRead();
    TMp3FileReader Reader(Mp3);
    const uint64_t Read = BytesRead() - Before;
    if (C.HeadOnly) {
      EXPECT_LT(Read, Size / 4) << "of " << Size;
      EXPECT_EQ(Reader.Frames(), 30u * 44100u);
    }
    std::vector<int16_t> Piece(4410 * 2);
    uint64_t Decoded = 0;
    for (size_t Got; (Got = Reader.Read(Piece.data(), 4410)) > 0;) Decoded += Got;
    EXPECT_EQ(Decoded, Reader.Frames());
  }
}

// ---------------------------------------------------------------- the mixer, on a kept output

class PlayerMix : public ::testing::Test {
protected:
  void TearDown() override { TKeptOutput::Uninstall(); }
  TTempDir Dir;
};

// The same click train in two files, one in each channel: the two players of
// one action must put every click at the same sample, also when the action's
// loop is slow between them.
TEST_F(PlayerMix, OneActionStartsEveryPlayerOnTheSameSample) {
  ClickWav(Dir / "a.wav", 0, 1.0, 4410, 441, 20000);
  ClickWav(Dir / "b.wav", 1, 1.0, 4410, 441, 20000);
  auto Out = TKeptOutput::Install();
  auto A = OpenPlayer(Dir / "a.wav"), B = OpenPlayer(Dir / "b.wav");
  {
    TPlayTogether Together;
    A->Play();
    std::this_thread::sleep_for(50ms);
    B->Play();
  }
  ASSERT_TRUE(WaitFor([&] { return A->Mode() == mpStopped && B->Mode() == mpStopped; }));
  const auto S = Out->Frames();
  const auto L = Clicks(S, 0), R = Clicks(S, 1);
  ASSERT_EQ(L.size(), 10u);
  EXPECT_EQ(L, R);
  EXPECT_EQ(L.front(), 441u);
  EXPECT_EQ(A->Position(), 1000);
  EXPECT_EQ(B->Position(), 1000);
}

// The same with a seek while playing, on an output that plays at the real
// pace: a slow loop over the players must not let one run on alone.
TEST_F(PlayerMix, ASeekOfOneActionKeepsThemTogether) {
  ClickWav(Dir / "a.wav", 0, 2.0, 4410, 441, 20000);
  ClickWav(Dir / "b.wav", 1, 2.0, 4410, 441, 20000);
  auto Out = TKeptOutput::Install(THearing::RealPace);
  auto A = OpenPlayer(Dir / "a.wav"), B = OpenPlayer(Dir / "b.wav");
  {
    TPlayTogether Together;
    A->Play();
    B->Play();
  }
  ASSERT_TRUE(WaitFor([&] { return A->Position() >= 450; }));
  {
    TPlayTogether Together;
    for (TMediaPlayer* P : {A.get(), B.get()}) {
      P->SetPosition(1250);  // 60 ms before the click at 1.31 s
      std::this_thread::sleep_for(30ms);
      P->Play();
    }
  }
  ASSERT_TRUE(WaitFor([&] { return A->Mode() == mpStopped && B->Mode() == mpStopped; }));
  const auto S = Out->Frames();
  const auto L = Clicks(S, 0), R = Clicks(S, 1);
  EXPECT_EQ(L, R);
  // What went out before the seek, then the file's last seven clicks (1.31 s
  // to 1.91 s), one after the other.
  ASSERT_GE(L.size(), 7u);
  const std::vector<size_t> Tail(L.end() - 7, L.end());
  for (size_t I = 1; I < Tail.size(); ++I) EXPECT_EQ(Tail[I] - Tail[I - 1], 4410u);
}

// The sum saturates: 30000 + 10000 gives 32767, -30000 + -10000 gives
// -32768, 1000 + -3000 gives -2000.
TEST_F(PlayerMix, PlayersAddUpSaturating) {
  std::vector<int16_t> A, B;
  for (auto [X, Y] : {std::pair<int16_t, int16_t>{30000, 10000}, {-30000, -10000}, {1000, -3000}})
    for (int I = 0; I < 100; ++I) {
      A.insert(A.end(), {X, X});
      B.insert(B.end(), {Y, Y});
    }
  WriteWav(Dir / "a.wav", 44100, 2, A);
  WriteWav(Dir / "b.wav", 44100, 2, B);
  auto Out = TKeptOutput::Install();
  auto PA = OpenPlayer(Dir / "a.wav"), PB = OpenPlayer(Dir / "b.wav");
  {
    TPlayTogether Together;
    PA->Play();
    PB->Play();
  }
  ASSERT_TRUE(WaitFor([&] { return PA->Mode() == mpStopped && PB->Mode() == mpStopped; }));
  const auto S = Out->Frames();
  ASSERT_GE(S.size(), 600u);
  EXPECT_EQ(S[0], 32767);
  EXPECT_EQ(S[199], 32767);
  EXPECT_EQ(S[200], -32768);
  EXPECT_EQ(S[400], -2000);
  EXPECT_EQ(S[599], -2000);
}

// The position is what has been heard; a stop keeps it, a seek stops, the
// end stops at the length, a play at the end starts from the beginning, a
// closed player is not ready.
TEST_F(PlayerMix, PositionFollowsWhatWasHeard) {
  ToneWav(Dir / "t.wav", 440, 1.0);
  auto Out = TKeptOutput::Install(THearing::OnDemand);
  auto P = OpenPlayer(Dir / "t.wav");
  ASSERT_EQ(P->Length(), 1000);
  P->Play();
  EXPECT_EQ(P->Mode(), mpPlaying);
  ASSERT_TRUE(Out->WaitWritten(2048));
  EXPECT_EQ(P->Position(), 0);  // sent, not heard
  Out->Hear(22050);
  ASSERT_TRUE(WaitFor([&] { return P->Position() == 500; })) << P->Position();

  P->Stop();
  EXPECT_EQ(P->Mode(), mpStopped);
  EXPECT_EQ(P->Position(), 500);
  // Nothing plays: the output goes, and what it still held with it.
  ASSERT_TRUE(WaitFor([&] { return Out->Dropped() == 1; }));
  const uint64_t Before = Out->Written();
  P->Play();  // continues at 500 ms
  ASSERT_TRUE(Out->WaitWritten(Before + 2048));
  EXPECT_EQ(P->Position(), 500);
  Out->Hear(4410);
  ASSERT_TRUE(WaitFor([&] { return P->Position() == 600; })) << P->Position();

  P->SetPosition(900);
  EXPECT_EQ(P->Mode(), mpStopped);
  EXPECT_EQ(P->Position(), 900);
  P->SetPosition(5000);
  EXPECT_EQ(P->Position(), 1000);  // kept within the length

  P->SetPosition(900);
  P->Play();
  Out->HearAll();
  ASSERT_TRUE(WaitFor([&] { return P->Mode() == mpStopped; }));
  EXPECT_EQ(P->Position(), 1000);

  Out = TKeptOutput::Install(THearing::OnDemand);  // a clock that stands still again
  P->Play();  // at the end: from the beginning
  EXPECT_EQ(P->Mode(), mpPlaying);
  EXPECT_EQ(P->Position(), 0);

  P->Close();
  EXPECT_EQ(P->Mode(), mpNotReady);
  P->Play();
  EXPECT_EQ(P->Mode(), mpNotReady);
  P->Open();
  EXPECT_EQ(P->Mode(), mpStopped);
  EXPECT_EQ(P->Position(), 0);
}

TEST_F(PlayerMix, AnEmptyFileEndsAtOnce) {
  WriteWav(Dir / "e.wav", 44100, 2, {});
  TKeptOutput::Install();
  auto P = OpenPlayer(Dir / "e.wav");
  P->Play();
  ASSERT_TRUE(WaitFor([&] { return P->Mode() == mpStopped; }));
  EXPECT_EQ(P->Position(), 0);
}

// ---------------------------------------------------------------- on a sound server

class PlayerServer : public ::testing::Test {
protected:
  void SetUp() override {
    Server.UseForThisProcess();
    ASSERT_TRUE(Server.Sync());
    Monitor = std::make_unique<TMonitorRecorder>(Server.DefaultSink() + ".monitor");
    // The null sink delivers its monitor only after a start-up of its own.
    ASSERT_TRUE(Monitor->WaitFrames(4410));
  }
  void TearDown() override { Monitor.reset(); }

  std::vector<double> Heard(double From = 0, double To = 1e9) const { return Monitor->Heard(From, To); }
  static bool Sounds(const std::vector<double>& X, double Freq) { return TMonitorRecorder::Sounds(X, Freq); }

  TPulseServer Server;
  std::unique_ptr<TMonitorRecorder> Monitor;
  TTempDir Dir;
};

// Two files of different tones and lengths: both are heard at once; the
// shorter one ends at its length while the longer one plays on.
TEST_F(PlayerServer, TwoFilesAreHeardTogether) {
  ToneWav(Dir / "a.wav", 440, 1.5);
  ToneWav(Dir / "b.wav", 1000, 3.0, 48000, 2);
  auto A = OpenPlayer(Dir / "a.wav"), B = OpenPlayer(Dir / "b.wav");
  Monitor->Clear();
  {
    TPlayTogether Together;
    A->Play();
    B->Play();
  }
  ASSERT_TRUE(WaitFor([&] { return A->Mode() == mpStopped; }));
  EXPECT_EQ(A->Position(), 1500);
  EXPECT_EQ(B->Mode(), mpPlaying);
  EXPECT_GE(B->Position(), 1400);
  B->Stop();
  const auto Both = Heard(0.2, 1.2);
  EXPECT_TRUE(Sounds(Both, 440));
  EXPECT_TRUE(Sounds(Both, 1000));
}

// A file of 440 Hz for its first second, 1000 Hz after: a seek to 2 s while
// playing is heard as the second tone, and the position goes on from there.
TEST_F(PlayerServer, ASeekWhilePlayingIsHeard) {
  auto S = sig::SinePcm(44100, 1, 44100, 440, -12);
  const auto Hi = sig::SinePcm(44100 * 2, 1, 44100, 1000, -12);
  S.insert(S.end(), Hi.begin(), Hi.end());
  WriteWav(Dir / "two.wav", 44100, 1, S);
  auto P = OpenPlayer(Dir / "two.wav");
  Monitor->Clear();
  P->Play();
  ASSERT_TRUE(WaitFor([&] { return P->Position() >= 500; }));
  const auto Early = Heard(0.05, 0.35);
  {
    TPlayTogether Together;
    P->SetPosition(2000);
    P->Play();
  }
  EXPECT_GE(P->Position(), 2000);
  ASSERT_TRUE(WaitFor([&] { return P->Position() >= 2600; }));
  const auto Late = Heard();
  P->Stop();
  EXPECT_TRUE(Sounds(Early, 440));
  ASSERT_GT(Late.size(), 13230u);
  EXPECT_TRUE(Sounds(std::vector<double>(Late.end() - 13230, Late.end()), 1000));  // its last 0.3 s
}

TEST_F(PlayerServer, AnMp3IsHeard) {
  if (!HasLame()) GTEST_SKIP() << "no lame encoder";
  ToneWav(Dir / "m.wav", 1000, 1.0);
  auto P = OpenPlayer(EncodeMp3(Dir / "m.wav"));
  Monitor->Clear();
  P->Play();
  ASSERT_TRUE(WaitFor([&] { return P->Mode() == mpStopped; }));
  EXPECT_EQ(P->Position(), 1000);
  EXPECT_TRUE(Sounds(Heard(0.1, 0.8), 1000));
}

// A server that stops answering: playing, polling and stopping return (a hang
// check), and the player is heard once the server goes on.
TEST_F(PlayerServer, AStalledServerHoldsNothingUp) {
  ToneWav(Dir / "t.wav", 440, 2.0);
  auto P = OpenPlayer(Dir / "t.wav");
  {
    TPulseServer::TStall Stall(Server);
    EXPECT_TRUE(Stall.Returns([&] {
      P->Play();
      for (int I = 0; I < 20; ++I) {
        (void)P->Position();
        (void)P->Mode();
        std::this_thread::sleep_for(10ms);
      }
    }));
    EXPECT_TRUE(Stall.Returns([&] { P->Stop(); }));
  }
  Monitor->Clear();
  P->SetPosition(0);
  P->Play();
  ASSERT_TRUE(WaitFor([&] { return P->Position() >= 1000; }));
  P->Stop();
  EXPECT_TRUE(Sounds(Heard(0.1, 0.8), 440));
}

// A server that restarts under a playing player: playback goes on (silently
// while there is no server) to its end, and the next play is heard on the
// new server.
TEST_F(PlayerServer, PlaybackOutlivesARestartOfTheServer) {
  ToneWav(Dir / "t.wav", 440, 3.0);
  auto P = OpenPlayer(Dir / "t.wav");
  P->Play();
  ASSERT_TRUE(WaitFor([&] { return P->Position() >= 300; }));
  Monitor.reset();
  Server.Restart();
  ASSERT_TRUE(WaitFor([&] { return P->Mode() == mpStopped; }));
  EXPECT_EQ(P->Position(), 3000);
  ASSERT_TRUE(Server.Sync());
  Monitor = std::make_unique<TMonitorRecorder>(Server.DefaultSink() + ".monitor");
  ASSERT_TRUE(Monitor->WaitFrames(4410));
  Monitor->Clear();
  P->Play();
  ASSERT_TRUE(WaitFor([&] { return P->Position() >= 1000; }));
  P->Stop();
  EXPECT_TRUE(Sounds(Heard(0.1, 0.8), 440));
}

// Without a server the file still opens, and playback runs its course
// silently at the real pace.
TEST(PlayerNoServer, PlaysSilentlyToTheEnd) {
  TTempDir Dir;
  ToneWav(Dir / "t.wav", 440, 0.5);
  TPulseServer Server;
  Server.UseForThisProcess();
  Server.Stop();
  auto P = OpenPlayer(Dir / "t.wav");
  EXPECT_EQ(P->Length(), 500);
  P->Play();
  EXPECT_EQ(P->Mode(), mpPlaying);
  ASSERT_TRUE(WaitFor([&] { return P->Mode() == mpStopped; }));
  EXPECT_EQ(P->Position(), 500);
}

}  // namespace
