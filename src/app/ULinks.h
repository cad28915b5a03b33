// Where the window's links lead: the help document, the folder of the name
// box, the desktop's sound settings and the maker's companion player. Plain
// rules, apart from the window, so that the handlers stay short.
#pragma once

#include <string>
#include <vector>

// The help document: HTML pages in a folder "help" beside the program (the
// build tree, a copy of the program in a folder of its own) or in the data
// folder of an installed tree. Its start page and its pages:
inline constexpr const char* HelpFolderName = "help/";
inline constexpr const char* HelpStartPage = "index.html";
inline constexpr const char* HelpMp3Page = "record.html";
inline constexpr const char* HelpMp3Anchor = "mp3";
// The page that "[?]" opens: it moves on to HelpMp3Page#HelpMp3Anchor by
// itself, since a desktop's URL opener may drop the fragment of a file URL.
inline constexpr const char* HelpMp3JumpPage = "record-mp3.html";
inline constexpr const char* HelpDevicesPage = "devices.html";

// The start page of the help document for a program in ProgramFolder (with
// trailing "/"), or "" when there is none.
std::string FindHelpFile(const std::string& ProgramFolder);

// A page of the help document whose start page is HelpFile.
std::string HelpPage(const std::string& HelpFile, const std::string& Page);

// The folder that "Открыть папку" opens for the text of the name box: the
// folder of the name as a recording would use it (a name not beginning with
// "/" lies below RecordsDirectory). When the text is empty or that folder
// does not exist, RecordsDirectory itself. Without a trailing "/" (except "/").
std::string FolderToOpen(const std::string& Text, const std::string& RecordsDirectory);

// The programs that show the desktop's sound settings, in the order tried:
// each with the arguments that open it at the recording devices where it can.
struct TSoundSettingsTool {
  std::string Program;
  std::vector<std::string> Args;
};
const std::vector<TSoundSettingsTool>& SoundSettingsTools();

// The maker's companion player and the file it plays for a user who misses a
// device, both expected in the program's folder.
inline constexpr const char* CompanionPlayerName = "keltoPlayer";
inline constexpr const char* CompanionDevicesFile = "AudioDevices.keltof";

// The maker's web site (a setting of the build).
const char* MakerSite();
