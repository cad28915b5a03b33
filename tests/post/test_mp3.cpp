#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ULog.h"
#include "UMp3.h"
#include "UTagged.h"
#include "UWAV.h"
#include "WindowRecorder.h"
#include "process/UProcess.h"

namespace {

// Half a second of a stereo tone at 44100 Hz.
void WriteTone(const std::string& Name) {
  std::vector<int16_t> S(44100);
  for (size_t I = 0; I < S.size(); ++I) S[I] = int16_t((I % 100) * 300 - 15000);
  TWAVFile W(Name, 2, 44100, 16);
  ASSERT_TRUE(W.IsOpen());
  W.Write(S.data(), int32_t(S.size() * 2));
  W.Finish();
}

void WriteScript(const std::string& Name, const std::string& Body, mode_t Mode = 0755) {
  const std::string Text = "#!/bin/sh\n" + Body + "\n";
  WriteFileBytes(Name, std::vector<uint8_t>(Text.begin(), Text.end()));
  ASSERT_EQ(chmod(Name.c_str(), Mode), 0);
}

// A stand-in encoder that writes its argument vector, one per line, to
// args.txt beside itself and creates the file named last (unless told not to).
void WriteRecordingEncoder(const std::string& Folder, bool CreatesOutput = true) {
  WriteScript(Folder + "lame", std::string("printf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/args.txt\"\n") +
                                   (CreatesOutput ? "for a; do last=$a; done; : > \"$last\"" : "exit 0"));
}

std::vector<std::string> Lines(const std::string& Name) {
  std::ifstream In(Name);
  std::vector<std::string> L;
  for (std::string S; std::getline(In, S);) L.push_back(S);
  return L;
}

// Bit rate (kbit/s) and sample rate (Hz) of the first MPEG audio frame.
struct TFrame {
  int Kbps = 0, Rate = 0;
};

TFrame FirstFrame(const std::string& Mp3) {
  const std::vector<uint8_t> B = ReadFileBytes(Mp3);
  size_t P = 0;
  if (B.size() >= 10 && B[0] == 'I' && B[1] == 'D' && B[2] == '3')
    P = 10 + (size_t(B[6] & 0x7F) << 21 | size_t(B[7] & 0x7F) << 14 | size_t(B[8] & 0x7F) << 7 | (B[9] & 0x7F));
  for (; P + 4 <= B.size(); ++P) {
    if (B[P] != 0xFF || (B[P + 1] & 0xE0) != 0xE0) continue;
    const int Version = (B[P + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int Layer = (B[P + 1] >> 1) & 3;    // 1 layer III
    const int BitIndex = B[P + 2] >> 4, RateIndex = (B[P + 2] >> 2) & 3;
    if (Version == 1 || Layer != 1 || BitIndex == 0 || BitIndex == 15 || RateIndex == 3) continue;
    static const int Mpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int Mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int Rates1[] = {44100, 48000, 32000};
    const int Divisor = Version == 3 ? 1 : Version == 2 ? 2 : 4;
    return {Version == 3 ? Mpeg1[BitIndex] : Mpeg2[BitIndex], Rates1[RateIndex] / Divisor};
  }
  return {};
}

// Sets PATH for the life of the object.
class TPathOverride {
public:
  explicit TPathOverride(const std::string& Path) : FOld(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", Path.c_str(), 1);
  }
  ~TPathOverride() { setenv("PATH", FOld.c_str(), 1); }

private:
  std::string FOld;
};

}  // namespace

// The real encoder, for every slider position: the first frame shows the bit
// rate asked for and 22050 Hz below 32 kbit/s, 44100 Hz otherwise.
TEST(Mp3, RealLameAtEverySliderPosition) {
  TTempDir Dir, NoEncoder;
  WriteTone(Dir / "talk.wav");
  for (size_t Position = 0; Position < BitRates.size(); ++Position) {
    const int Kbps = BitRates[Position];
    SCOPED_TRACE(Kbps);
    TWindowRecorder Win;
    const std::string Mp3 = ConvertWavToMp3(Dir / "talk.wav", Kbps, 44100, Win, NoEncoder.Path());
    EXPECT_EQ(Mp3, Dir / "talk.mp3");
    EXPECT_TRUE(Win.Boxes.empty());
    const TFrame F = FirstFrame(Mp3);
    EXPECT_EQ(F.Kbps, Kbps);
    EXPECT_EQ(F.Rate, Kbps < 32 ? 22050 : 44100);
    std::filesystem::remove(Mp3);
  }
}

// Blanks, quotes, "$", ";" and Cyrillic letters in the names (folder and
// file) reach the encoder as they are: no shell ever splits or expands them.
TEST(Mp3, AwkwardNamesConvert) {
  TTempDir Dir, Own;
  ASSERT_EQ(symlink("/usr/bin/lame", (Own / "lame").c_str()), 0);  // found in the program's folder
  const std::string Folder = Dir / "папка $HOME; 'x'/";
  std::filesystem::create_directory(Folder);
  const std::string Wav = Folder + "запись \"один\" $(touch pwned); rm x 'два'.wav";
  WriteTone(Wav);
  TWindowRecorder Win;
  const std::string Mp3 = ConvertWavToMp3(Wav, 128, 44100, Win, Own.Path());
  EXPECT_EQ(Mp3, Folder + "запись \"один\" $(touch pwned); rm x 'два'.mp3");
  EXPECT_TRUE(Win.Boxes.empty());
  EXPECT_EQ(FirstFrame(Mp3).Kbps, 128);
  size_t Entries = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator(Folder)) ++Entries;
  EXPECT_EQ(Entries, 2u);  // the WAV and the MP3, nothing made by a stray command
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // The log holds a command line that a shell would run with the same arguments.
  const std::string LogText = ReadFileText(Log().FileName());
  EXPECT_NE(LogText.find("ConvertWavToMp3: " + Own / "lame" + " -h -b 128 --cbr --resample 44.1 '"), std::string::npos);
}

// A relative name that begins with "-" stays a file name for the encoder.
TEST(Mp3, NameThatLooksLikeAnOption) {
  TTempDir Dir, Own;
  ASSERT_EQ(symlink("/usr/bin/lame", (Own / "lame").c_str()), 0);
  const auto Before = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());
  WriteTone("-V0.wav");
  TWindowRecorder Win;
  const std::string Mp3 = ConvertWavToMp3("-V0.wav", 64, 44100, Win, Own.Path());
  std::filesystem::current_path(Before);
  EXPECT_EQ(Mp3, "-V0.mp3");
  EXPECT_TRUE(Win.Boxes.empty());
  EXPECT_EQ(FirstFrame(Dir / "-V0.mp3").Kbps, 64);
}

TEST(Mp3, ArgumentVector) {
  struct {
    int Kbps, SampleRate;
    std::vector<std::string> Options;
  } Cases[] = {
      {128, 44100, {"-h", "-b", "128", "--cbr", "--resample", "44.1"}},
      {8, 44100, {"-h", "-b", "8", "--cbr", "--resample", "22.05"}},
      {24, 44100, {"-h", "-b", "24", "--cbr", "--resample", "22.05"}},
      {32, 44100, {"-h", "-b", "32", "--cbr", "--resample", "44.1"}},
      {256, 22050, {"-h", "-b", "256", "--cbr", "--resample", "44.1"}},
      {64, 22050, {"-h", "-b", "64", "--cbr", "--resample", "22.05"}},
      {160, 11025, {"-h", "-b", "160", "--cbr", "--resample", "11.025"}},
      {64, 48000, {"-h", "-b", "64", "--cbr"}},  // a rate with no text: the option is left out
  };
  TTempDir Dir, Own;
  WriteRecordingEncoder(Own.Path());
  WriteTone(Dir / "talk.wav");
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Kbps);
    TWindowRecorder Win;
    EXPECT_EQ(ConvertWavToMp3(Dir / "talk.wav", C.Kbps, C.SampleRate, Win, Own.Path()), Dir / "talk.mp3");
    std::vector<std::string> Expected = {Own / "lame"};
    Expected.insert(Expected.end(), C.Options.begin(), C.Options.end());
    Expected.push_back(Dir / "talk.wav");
    Expected.push_back(Dir / "talk.mp3");
    EXPECT_EQ(Lines(Own / "args.txt"), Expected);
    EXPECT_TRUE(Win.Boxes.empty());
    std::filesystem::remove(Dir / "talk.mp3");
  }
}

TEST(Mp3, TakenMp3NameGetsTheNextNumber) {
  TTempDir Dir, Own;
  WriteRecordingEncoder(Own.Path());
  WriteTone(Dir / "talk.wav");
  WriteFileBytes(Dir / "talk.mp3", {1});
  TWindowRecorder Win;
  EXPECT_EQ(ConvertWavToMp3(Dir / "talk.wav", 128, 44100, Win, Own.Path()), Dir / "talk_001.mp3");
  EXPECT_TRUE(std::filesystem::exists(Dir / "talk_001.mp3"));
}

TEST(Mp3, NothingToDoGivesEmptyWithoutMessage) {
  TTempDir Dir, Own;
  WriteRecordingEncoder(Own.Path());
  WriteTone(Dir / "talk.wav");
  struct {
    std::string Wav;
    int Kbps;
  } Cases[] = {{Dir / "talk.wav", 7}, {Dir / "talk.wav", 321}, {"", 128}, {Dir / "none.wav", 128}, {Dir.Path(), 128}};
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Wav + " " + std::to_string(C.Kbps));
    TWindowRecorder Win;
    EXPECT_EQ(ConvertWavToMp3(C.Wav, C.Kbps, 44100, Win, Own.Path()), "");
    EXPECT_TRUE(Win.Boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(Own / "args.txt")) << "the encoder was started";
  }
}

// Failures of the encoder, each one box captioned "Внимание" with a warning icon.
TEST(Mp3, EncoderFailures) {
  TTempDir Dir, Empty;
  WriteTone(Dir / "talk.wav");
  struct {
    const char* Name;
    std::string Script;  // the stand-in "lame"; none when empty
    mode_t Mode;
    const char* Text;
    bool ReturnsName;
  } Cases[] = {
      {"no encoder anywhere", "", 0, "Не найден файл \"lame\".", false},
      // Root runs anything with an execute bit, so only a file without one cannot start.
      {"encoder cannot start", "exit 0", 0644, "Не удалось запустить конвертор wav -> mp3.", false},
      {"encoder writes nothing", "exit 0", 0755, "Не удалось сконвертировать wav в mp3.", true},
      {"encoder fails", "echo broken >&2; exit 1", 0755, "Не удалось сконвертировать wav в mp3.", true},
      // A truncated file is no result: it goes, and the WAV name stays.
      {"encoder writes part of the file, then fails",
       "for a; do out=$a; done; printf 'ID3 partial' > \"$out\"; exit 2",
       0755,
       "Не удалось сконвертировать wav в mp3.",
       true},
      {"encoder killed by a signal after writing", "for a; do out=$a; done; printf 'x' > \"$out\"; kill -9 $$", 0755,
       "Не удалось сконвертировать wav в mp3.", true},
  };
  TPathOverride Path(Empty.Path());  // no lame on the PATH either
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Own;
    if (!C.Script.empty()) WriteScript(Own / "lame", C.Script, C.Mode);
    TWindowRecorder Win;
    EXPECT_EQ(ConvertWavToMp3(Dir / "talk.wav", 128, 44100, Win, Own.Path()),
              C.ReturnsName ? Dir / "talk.mp3" : std::string());
    ASSERT_EQ(Win.Boxes.size(), 1u);
    EXPECT_EQ(Win.Boxes[0].Owner, nullptr);
    EXPECT_EQ(Win.Boxes[0].Caption, "Внимание");
    EXPECT_EQ(Win.Boxes[0].Text, C.Text);
    EXPECT_EQ(Win.Boxes[0].Icon, TMessageIcon::Warning);
    EXPECT_FALSE(std::filesystem::exists(Dir / "talk.mp3"));
  }
}

TEST(Mp3, EncoderSearch) {
  TTempDir Own, OnPath, Empty;
  WriteScript(OnPath / "lame", "exit 0");
  WriteScript(Empty / "not-lame", "exit 0");
  {
    TPathOverride Path(Empty.Path() + ":" + OnPath.Path());
    EXPECT_EQ(FindEncoder(Own.Path()), OnPath / "lame");  // not in the folder: the PATH
    WriteScript(Own / "lame", "exit 0");
    EXPECT_EQ(FindEncoder(Own.Path()), Own / "lame");  // the folder comes first
  }
  {
    // A non-executable "lame" on the PATH is passed over, as a shell would.
    chmod((OnPath / "lame").c_str(), 0644);
    TPathOverride Path(OnPath.Path());
    EXPECT_EQ(FindEncoder(Empty.Path()), "");
  }
}

namespace {

// Ends the process it watches when the window has been served three times.
class TKillingRecorder : public TWindowRecorder {
public:
  explicit TKillingRecorder(pid_t Pid) : FPid(Pid) {}
  void ProcessMessages() override {
    if (++Pumps == 3) kill(FPid, SIGTERM);
  }

private:
  pid_t FPid;
};

}  // namespace

TEST(Mp3, WaitForProcessServesTheWindowUntilTheEnd) {
  auto P = TProcess::Start({"/bin/sleep", "60"});
  ASSERT_TRUE(P);
  TKillingRecorder Win(P->Pid());
  WaitForProcess(P.get(), Win);
  EXPECT_EQ(Win.Pumps, 3);
  EXPECT_EQ(P->ExitCode(), 128u + SIGTERM);

  TWindowRecorder Idle;
  WaitForProcess(nullptr, Idle);
  EXPECT_EQ(Idle.Pumps, 0);
}

TEST(Process, ExitCodes) {
  struct {
    std::vector<std::string> Argv;
    uint32_t Code;
  } Cases[] = {{{"/bin/sh", "-c", "exit 7"}, 7}, {{"/bin/true"}, 0}, {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9}};
  for (auto& C : Cases) {
    auto P = TProcess::Start(C.Argv);
    ASSERT_TRUE(P);
    uint32_t Code;
    while ((Code = P->ExitCode()) == STILL_ACTIVE) usleep(1000);
    EXPECT_EQ(Code, C.Code);
    EXPECT_EQ(P->ExitCode(), C.Code);  // asked again after the end
  }
  std::string Why;
  EXPECT_FALSE(TProcess::Start({"/nonexistent/program"}, &Why));
  EXPECT_FALSE(Why.empty());
  EXPECT_FALSE(TProcess::Start({"lame"}));  // no PATH search: a path is needed
}

TEST(Process, QuotedCommandLineRunsTheSameArguments) {
  const std::vector<std::string> Args = {"plain", "two words", "it's", "$HOME", "a;b", "\"q\"", "запись", "", "`id`"};
  std::vector<std::string> Argv = {"printf", "%s\\n"};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::string Command = QuoteCommandLine(Argv);
  FILE* Pipe = popen(Command.c_str(), "r");
  ASSERT_TRUE(Pipe);
  std::string Out;
  char Buf[256];
  while (size_t N = fread(Buf, 1, sizeof Buf, Pipe)) Out.append(Buf, N);
  pclose(Pipe);
  std::string Expected;
  for (auto& A : Args) Expected += A + "\n";
  EXPECT_EQ(Out, Expected);
}
