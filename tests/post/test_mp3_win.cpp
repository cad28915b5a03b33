// The MP3 step on Windows: lame.exe (Debian's lame, cross-built) found beside
// the program or on the PATH and run on names a command interpreter would
// mangle; the encoder's failures as the user sees them.
// (No <windows.h>: the engine's headers carry the Windows names of their own.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "ULog.h"
#include "UMp3.h"
#include "UPaths.h"
#include "UWAV.h"
#include "Utf8.h"
#include "WindowRecorder.h"
#include "os/UFileSystem.h"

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

struct TFrame {
  int Kbps = 0, Rate = 0;
};

// Bit rate (kbit/s) and sample rate (Hz) of the first MPEG audio frame.
TFrame FirstFrame(const std::string& Mp3) {
  const std::vector<uint8_t> B = ReadFileBytes(Mp3);
  size_t P = 0;
  if (B.size() >= 10 && B[0] == 'I' && B[1] == 'D' && B[2] == '3')
    P = 10 + (size_t(B[6] & 0x7F) << 21 | size_t(B[7] & 0x7F) << 14 | size_t(B[8] & 0x7F) << 7 | (B[9] & 0x7F));
  for (; P + 4 <= B.size(); ++P) {
    if (B[P] != 0xFF || (B[P + 1] & 0xE0) != 0xE0) continue;
    const int Version = (B[P + 1] >> 3) & 3;
    const int Layer = (B[P + 1] >> 1) & 3;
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
  explicit TPathOverride(const std::string& Path) : FOld(os::EnvironmentVariable("PATH")) {
    ::_wputenv_s(L"PATH", Utf8ToWide(Path).c_str());
  }
  ~TPathOverride() { ::_wputenv_s(L"PATH", Utf8ToWide(FOld).c_str()); }

private:
  std::string FOld;
};

// The encoder the build put beside the test programs, as the installer puts
// it beside the program.
std::string OwnEncoder() { return ProgramDir() + "lame.exe"; }

void CopyTo(const std::string& From, const std::string& To) {
  const std::vector<uint8_t> Bytes = ReadFileBytes(From);
  ASSERT_FALSE(Bytes.empty()) << From;
  WriteFileBytes(To, Bytes);
}

}  // namespace

TEST(Mp3Win, TheEncoderBesideTheProgramComesFirst) {
  ASSERT_TRUE(os::IsRegularFile(OwnEncoder()));
  EXPECT_EQ(FindEncoder(), OwnEncoder());
  TTempDir Own, OnPath, Empty;
  CopyTo(OwnEncoder(), OnPath / "lame.exe");
  WriteFileBytes(Empty / "lame.bat", {'r', 'e', 'm'});
  {
    TPathOverride Path(Empty.Path() + ";" + OnPath.Path());
    EXPECT_EQ(FindEncoder(Own.Path()), OnPath / "lame.exe");  // not in the folder: the PATH
    CopyTo(OwnEncoder(), Own / "lame.exe");
    EXPECT_EQ(FindEncoder(Own.Path()), Own / "lame.exe");  // the folder comes first
  }
  {
    // A "lame" that only the command interpreter could run is no encoder.
    TPathOverride Path(Empty.Path());
    EXPECT_EQ(FindEncoder(Empty.Path()), "");
  }
}

// The real encoder on a Cyrillic name with blanks and the command
// interpreter's special characters, in a folder of the same kind: the MP3
// lands beside the WAV with the asked bit rate and rate.
TEST(Mp3Win, RealLameOnCyrillicNames) {
  TTempDir Dir;
  const std::string Folder = Dir / "Записи & 100% ^готово/";
  ASSERT_TRUE(os::CreateDirectories(Folder));
  const std::string Wav = Folder + "запись №1 (Ёж) %PATH% & echo x.wav";
  WriteTone(Wav);
  struct {
    int Kbps, Rate;
  } Cases[] = {{128, 44100}, {16, 22050}, {256, 44100}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Kbps);
    TWindowRecorder Win;
    const std::string Mp3 = ConvertWavToMp3(Wav, C.Kbps, 44100, Win);
    EXPECT_EQ(Mp3, Folder + "запись №1 (Ёж) %PATH% & echo x.mp3");
    EXPECT_TRUE(Win.Boxes.empty());
    const TFrame F = FirstFrame(Mp3);
    EXPECT_EQ(F.Kbps, C.Kbps);
    EXPECT_EQ(F.Rate, C.Rate);
    EXPECT_TRUE(os::RemoveFile(Mp3));
  }
  // The log holds the very command line the encoder was started with.
  const std::string LogText = ReadFileText(Log().FileName());
  EXPECT_NE(LogText.find("ConvertWavToMp3: \"" + OwnEncoder() + "\" -h -b 128 --cbr --resample 44.1 \"" + Wav +
                         "\" \""),
            std::string::npos)
      << LogText;
}

// Failures of the encoder, each one box captioned "Внимание".
TEST(Mp3Win, EncoderFailures) {
  TTempDir Dir, Empty;
  WriteTone(Dir / "talk.wav");
  const std::string Child = os::ProgramFolder() + "/platform_tool_win_child.exe";
  struct {
    const char* Name;
    std::string Stand;  // the program that stands as lame.exe; none when empty
    const char* Text;
    bool ReturnsName;
  } Cases[] = {
      {"no encoder anywhere", "", "Не найден файл \"lame.exe\".", false},
      {"an encoder that is no program", "text", "Не удалось запустить конвертор wav -> mp3.", false},
      // The stand-in reads "-h" as no mode of its own and fails with 2.
      {"an encoder that fails", Child, "Не удалось сконвертировать wav в mp3.", true},
  };
  TPathOverride Path(Empty.Path());  // no lame on the PATH either
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Own;
    if (C.Stand == "text")
      WriteFileBytes(Own / "lame.exe", {'n', 'o', 'n', 'e'});
    else if (!C.Stand.empty())
      CopyTo(C.Stand, Own / "lame.exe");
    TWindowRecorder Win;
    EXPECT_EQ(ConvertWavToMp3(Dir / "talk.wav", 128, 44100, Win, Own.Path()),
              C.ReturnsName ? Dir / "talk.mp3" : std::string());
    ASSERT_EQ(Win.Boxes.size(), 1u);
    EXPECT_EQ(Win.Boxes[0].Caption, "Внимание");
    EXPECT_EQ(Win.Boxes[0].Text, C.Text);
    EXPECT_EQ(Win.Boxes[0].Icon, TMessageIcon::Warning);
    EXPECT_FALSE(os::EntryExists(Dir / "talk.mp3"));
  }
}
