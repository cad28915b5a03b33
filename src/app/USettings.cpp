/*
 * Maps TAppSettings to and from the keys of one ini section and encodes the ticked endpoint IDs as
 * a single tab-terminated string. FolderOfFileName derives the InitDir value that the window
 * saves.
 */
#include "USettings.h"

TAppSettings ReadAppSettings(const TIniFile& Ini, int ScreenWidth, int ScreenHeight, bool CommandLineMode) {
  TAppSettings S;
  const char* Sec = SettingsSection;
  // For a 1920 x 1080 screen the defaults are Left = (1920 - 540) / 2 = 690 and Top = (1080 - 578)
  // / 2 = 251; a screen smaller than the design size gives negative values.
  S.Left = Ini.ReadInteger(Sec, "Left", (ScreenWidth - DesignWidth) / 2);
  S.Top = Ini.ReadInteger(Sec, "Top", (ScreenHeight - DesignHeight) / 2);
  S.Width = Ini.ReadInteger(Sec, "Width", MinWidth);
  S.Height = Ini.ReadInteger(Sec, "Height", CommandLineMode ? MinHeightCommandLine : MinHeight);
  S.InitDir = Ini.ReadString(Sec, "InitDir", "");
  S.BitRate = Ini.ReadInteger(Sec, "BitRate", DefaultBitRatePosition);
  S.CheckedDevices = Ini.ReadString(Sec, "CheckedDevices", "");
  S.Mp3 = CommandLineMode ? false : Ini.ReadBool(Sec, "mp3", false);
  return S;
}

void WriteAppSettings(TIniFile& Ini, const TAppSettings& S) {
  const char* Sec = SettingsSection;
  Ini.WriteInteger(Sec, "Left", S.Left);
  Ini.WriteInteger(Sec, "Top", S.Top);
  Ini.WriteInteger(Sec, "Width", S.Width);
  Ini.WriteInteger(Sec, "Height", S.Height);
  Ini.WriteString(Sec, "InitDir", S.InitDir);
  Ini.WriteBool(Sec, "mp3", S.Mp3);
  Ini.WriteInteger(Sec, "BitRate", S.BitRate);
  Ini.WriteString(Sec, "CheckedDevices", S.CheckedDevices);
}

std::vector<std::string> SplitCheckedDevices(const std::string& Value) {
  std::vector<std::string> Ids;
  size_t Pos = 0;
  // The <= lets the text after the last tab be read as a final piece. An empty value yields one
  // empty piece, which is dropped and gives {}. "a\t\tb" gives {"a", "b"}.
  while (Pos <= Value.size()) {
    size_t Tab = Value.find('\t', Pos);
    std::string Piece = Value.substr(Pos, Tab == std::string::npos ? std::string::npos : Tab - Pos);
    if (!Piece.empty()) Ids.push_back(Piece);
    if (Tab == std::string::npos) break;
    Pos = Tab + 1;
  }
  return Ids;
}

std::string JoinCheckedDevices(const std::vector<std::string>& Ids) {
  std::string S;
  for (const auto& Id : Ids) {
    S += Id;
    S += '\t';
  }
  return S;
}

std::string FolderOfFileName(const std::string& FileName) {
  auto Slash = FileName.rfind('/');
  if (Slash == std::string::npos) return {};
  // "/x.wav" gives "/" while "/r/a.wav" gives "/r", so a file in the root folder still yields a
  // non-empty folder.
  if (Slash == 0) return "/";
  return FileName.substr(0, Slash);
}
