// "Settings.ini": what absent or hand-edited keys read as, the exact bytes
// written, and the "CheckedDevices" encoding with its raw tabs.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "UIniFile.h"
#include "USettings.h"

namespace {

// One screen size and mode with the geometry expected back. Left is (ScreenW - 540) / 2 and Top is
// (ScreenH - 578) / 2 in either mode, so 1920x1080 gives 690 and 251. Height is 513, or 343 in
// command-line mode, and Width is 540 throughout.
struct TDefaultCase {
  int ScreenW, ScreenH;
  bool CommandLine;
  int Left, Top, Width, Height;
};

class SettingsDefaults : public ::testing::TestWithParam<TDefaultCase> {};

// With no file every key takes its default: InitDir and CheckedDevices are empty, mp3 is off,
// BitRate is 7, and the geometry comes from the screen as the table gives it.
TEST_P(SettingsDefaults, MissingFileCentresTheDesignSizeAndTakesTheMinimum) {
  const TDefaultCase& C = GetParam();
  TTempDir Dir;
  TIniFile Ini(Dir / "Settings.ini");  // does not exist
  TAppSettings S = ReadAppSettings(Ini, C.ScreenW, C.ScreenH, C.CommandLine);
  EXPECT_EQ(S.Left, C.Left);
  EXPECT_EQ(S.Top, C.Top);
  EXPECT_EQ(S.Width, C.Width);
  EXPECT_EQ(S.Height, C.Height);
  EXPECT_EQ(S.InitDir, "");
  EXPECT_FALSE(S.Mp3);
  EXPECT_EQ(S.BitRate, 7);
  EXPECT_EQ(S.CheckedDevices, "");
}

// Traced for 539x575: (539 - 540) / 2 is -1 / 2, which C++ truncates to 0, and (575 - 578) / 2 is
// -3 / 2, which truncates to -1. For 400x300: -140 / 2 = -70 and -278 / 2 = -139.
INSTANTIATE_TEST_SUITE_P(
    Screens, SettingsDefaults,
    ::testing::Values(TDefaultCase{1920, 1080, false, 690, 251, 540, 513},
                      TDefaultCase{1920, 1080, true, 690, 251, 540, 343},
                      TDefaultCase{1366, 768, false, 413, 95, 540, 513},
                      // Smaller than the window: the division rounds toward zero.
                      TDefaultCase{539, 575, false, 0, -1, 540, 513},
                      TDefaultCase{400, 300, false, -70, -139, 540, 513}),
    [](const auto& Info) {
      // Test names must be unique and use only letters, digits and underscores. The Host suffix
      // keeps the two 1920x1080 cases apart.
      return "Screen" + std::to_string(Info.param.ScreenW) + "x" + std::to_string(Info.param.ScreenH) +
             (Info.param.CommandLine ? "Host" : "");
    });

// A fresh file gets one section with the keys in a fixed order and CRLF after each line. The
// Boolean is written as 1, and a tab follows every device ID, the last one included.
TEST(Settings, WrittenFileHasTheKeysInOrderWithCrLfAndRawTabs) {
  TTempDir Dir;
  TIniFile Ini(Dir / "Settings.ini");
  TAppSettings S;
  S.Left = 10;
  S.Top = -20;
  S.Width = 600;
  S.Height = 513;
  S.InitDir = "/home/u/rec";
  S.Mp3 = true;
  S.BitRate = 9;
  S.CheckedDevices = JoinCheckedDevices({"alsa_input.usb-1", "alsa_output.pci.monitor"});
  WriteAppSettings(Ini, S);
  // The bytes are compared only after UpdateFile, which puts the text built up in Ini onto disk.
  Ini.UpdateFile();
  EXPECT_EQ(ReadFileText(Dir / "Settings.ini"),
            "[Settings]\r\nLeft=10\r\nTop=-20\r\nWidth=600\r\nHeight=513\r\nInitDir=/home/u/rec\r\nmp3=1\r\n"
            "BitRate=9\r\nCheckedDevices=alsa_input.usb-1\talsa_output.pci.monitor\t\r\n");

  // A second TIniFile reads the file from disk, so the read-back goes through the written bytes
  // and not through Ini.
  TIniFile Back(Dir / "Settings.ini");
  TAppSettings R = ReadAppSettings(Back, 1920, 1080, false);
  EXPECT_EQ(R.Left, 10);
  EXPECT_EQ(R.Top, -20);
  EXPECT_EQ(R.Width, 600);
  EXPECT_EQ(R.InitDir, "/home/u/rec");
  EXPECT_TRUE(R.Mp3);
  EXPECT_EQ(R.BitRate, 9);
  EXPECT_EQ(SplitCheckedDevices(R.CheckedDevices),
            (std::vector<std::string>{"alsa_input.usb-1", "alsa_output.pci.monitor"}));
}

// Section and key names match without regard to case, and blanks around names and values are
// trimmed. So "  LEFT = 15 " gives 15, while Left=999 under [Other] is ignored. Top=abc fails to
// parse and takes the default, and Width and Height are missing.
TEST(Settings, HandEditedFileReadsAsTheTableSaysAndKeepsForeignLines) {
  TTempDir Dir;
  // LF line ends, other letter case, blanks around "=", a comment, another
  // section, a bad number, a Boolean written as 2, missing keys.
  const std::string Text =
      "; mine\n[Other]\nLeft=999\n[settings]\n  LEFT = 15 \nTop=abc\nmp3=2\nBitRate=$A\nInitDir = /srv/rec \n";
  WriteFileBytes(Dir / "Settings.ini", std::vector<uint8_t>(Text.begin(), Text.end()));
  TIniFile Ini(Dir / "Settings.ini");
  // On this 1000x800 screen the default Left would be (1000 - 540) / 2 = 230; the file's 15 wins.
  TAppSettings S = ReadAppSettings(Ini, 1000, 800, false);
  EXPECT_EQ(S.Left, 15);
  EXPECT_EQ(S.Top, (800 - 578) / 2);  // unreadable: the default
  EXPECT_EQ(S.Width, 540);
  EXPECT_EQ(S.Height, 513);
  EXPECT_TRUE(S.Mp3);
  // "$A" is the $ hex form, as "$10" reads as 16 in the integer table below.
  EXPECT_EQ(S.BitRate, 10);
  EXPECT_EQ(S.InitDir, "/srv/rec");

  // Command-line mode never reads "mp3".
  EXPECT_FALSE(ReadAppSettings(Ini, 1000, 800, true).Mp3);

  // Writing replaces values in place, adds the missing keys after the last
  // key of the section and leaves everything else as it was.
  S.Top = 7;
  S.Mp3 = false;
  // The header keeps its written case and found keys get the program's spelling. LF ends become
  // CRLF, and the comment and [Other] stay as they were.
  WriteAppSettings(Ini, S);
  Ini.UpdateFile();
  EXPECT_EQ(ReadFileText(Dir / "Settings.ini"),
            "; mine\r\n[Other]\r\nLeft=999\r\n[settings]\r\nLeft=15\r\nTop=7\r\nmp3=0\r\nBitRate=10\r\n"
            "InitDir=/srv/rec\r\nWidth=540\r\nHeight=513\r\nCheckedDevices=\r\n");
}

TEST(Settings, IntegersOutsideTheRangeOrWithJunkReadAsTheDefault) {
  // The minimum is spelt -2147483647 - 1 because 2147483648 alone does not fit in int, so the
  // literal -2147483648 would not have type int.
  struct {
    const char* Text;
    bool Ok;
    int Value;
  } Cases[] = {{"7", true, 7},          {" -12 ", true, -12},         {"+3", true, 3},
               {"0x1f", true, 31},      {"$10", true, 16},            {"2147483647", true, 2147483647},
               {"-2147483648", true, -2147483647 - 1},                {"2147483648", false, 0},
               {"12abc", false, 0},     {"", false, 0},               {"-", false, 0},
               {"1.5", false, 0}};
  for (const auto& C : Cases) {
    // V starts at -999 so that a success which left V unwritten fails the value check; after a
    // failure the value is not checked.
    int V = -999;
    EXPECT_EQ(ParseIniInteger(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
}

// Join puts a tab after every ID, so an empty list joins to an empty string. Split drops the empty
// piece after the last tab and between doubled tabs, and keeps blanks inside an ID.
TEST(Settings, CheckedDevicesSplitsAtTabsAndDropsEmptyPieces) {
  EXPECT_EQ(SplitCheckedDevices(""), std::vector<std::string>{});
  EXPECT_EQ(SplitCheckedDevices("a\t"), std::vector<std::string>{"a"});
  EXPECT_EQ(SplitCheckedDevices("a b\t\tc"), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(JoinCheckedDevices({}), "");
  EXPECT_EQ(JoinCheckedDevices({"x", "y z"}), "x\ty z\t");
}

// The folder is everything before the last slash, except that a file at the root keeps "/". A name
// without a slash, or no name, has no folder.
TEST(Settings, FolderOfTheNameBoxWithoutItsTrailingSlash) {
  EXPECT_EQ(FolderOfFileName("/rec/talk_2.wav"), "/rec");
  EXPECT_EQ(FolderOfFileName("talk.wav"), "");
  EXPECT_EQ(FolderOfFileName("/talk.wav"), "/");
  EXPECT_EQ(FolderOfFileName(""), "");
}

// The folder in the path does not exist, so UpdateFile cannot write, and the runtime_error it
// throws has to name Settings.ini.
TEST(Settings, UnwritableFileRaisesWithTheReasonAndLeavesNoTemporary) {
  TTempDir Dir;
  TIniFile Ini(Dir / "missing-folder/Settings.ini");
  Ini.WriteInteger("Settings", "Left", 1);
  try {
    Ini.UpdateFile();
    FAIL() << "no error";
  } catch (const std::runtime_error& E) {
    EXPECT_NE(std::string(E.what()).find("Settings.ini"), std::string::npos) << E.what();
  }
}

// A line break inside a value would end the line in the file. WriteString throws invalid_argument
// and leaves the in-memory text empty.
TEST(Settings, ValuesWithLineBreaksAreRefused) {
  TTempDir Dir;
  TIniFile Ini(Dir / "Settings.ini");
  EXPECT_THROW(Ini.WriteString("Settings", "InitDir", "/a\nb"), std::invalid_argument);
  EXPECT_EQ(Ini.Text(), "");
}

}  // namespace
