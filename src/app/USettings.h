// The values of "Settings.ini", section [Settings], and their rules: what an
// absent key reads as, the order in which keys are written, and the
// "CheckedDevices" encoding (every endpoint ID followed by one tab).
#pragma once

#include <string>
#include <vector>

#include "UIniFile.h"

inline constexpr const char* SettingsSection = "Settings";
inline constexpr const char* SettingsFileName = "Settings.ini";

// The window as designed: its first size and its minimum size.
inline constexpr int DesignWidth = 540;
inline constexpr int DesignHeight = 578;
inline constexpr int MinWidth = 540;
inline constexpr int MinHeight = 513;
inline constexpr int SavePanelHeight = 170;
inline constexpr int MinHeightCommandLine = MinHeight - SavePanelHeight;  // 343

inline constexpr int DefaultBitRatePosition = 7;

struct TAppSettings {
  int Left = 0;
  int Top = 0;
  int Width = MinWidth;
  int Height = MinHeight;
  std::string InitDir;
  bool Mp3 = false;
  int BitRate = DefaultBitRatePosition;  // as stored; the slider clamps it
  std::string CheckedDevices;            // raw: "id1\tid2\t"
};

// Reads the keys in the order the window reads them ("Left", "Top", "Width",
// "Height", "InitDir", "BitRate", "CheckedDevices", then "mp3" only outside
// command-line mode, where it stays false). Absent or unreadable values take
// the defaults: the window centred on the primary screen with its design size
// ((screen - 540) / 2, (screen - 578) / 2, rounding toward zero), the minimum
// size (540 x 513, or 540 x 343 in command-line mode), bit rate 7, no MP3, no
// ticked devices.
TAppSettings ReadAppSettings(const TIniFile& Ini, int ScreenWidth, int ScreenHeight, bool CommandLineMode);

// Writes "Left", "Top", "Width", "Height", "InitDir", "mp3", "BitRate",
// "CheckedDevices" in this order.
void WriteAppSettings(TIniFile& Ini, const TAppSettings& S);

// "id1\tid2\t" -> {"id1", "id2"}: every tab ends one ID; text after the last
// tab (a hand-edited value without its final tab) is one more ID; empty
// pieces are dropped.
std::vector<std::string> SplitCheckedDevices(const std::string& Value);
// {"id1", "id2"} -> "id1\tid2\t"; an empty list gives "".
std::string JoinCheckedDevices(const std::vector<std::string>& Ids);

// The folder part of a file name without its trailing "/" ("" when the name
// holds no folder; "/" for a file in the root folder).
std::string FolderOfFileName(const std::string& FileName);
