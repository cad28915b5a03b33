/*
 * Works out where the window's links lead from the program folder, the text of the name box and
 * the records folder. FolderToOpen runs the text through the record-name rules, so it opens the
 * folder where a recording would go.
 */
#include "ULinks.h"

#include <ctime>

#include "UPaths.h"
#include "URecordNames.h"
#include "USettings.h"
#include "os/UFileSystem.h"

#ifndef VOCATRA_MAKER_SITE
#error "VOCATRA_MAKER_SITE must come from the build"
#endif

namespace {

std::string WithoutSlash(std::string Folder) {
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  return Folder;
}

}  // namespace

std::string FindHelpFile(const std::string& ProgramFolder) {
  std::string Own = ProgramFolder;
  if (!Own.empty() && Own.back() != '/') Own += '/';
  const std::string Beside = Own + HelpFolderName + HelpStartPage;
  if (FileExists(Beside)) return Beside;
  const std::string Data = InstalledDataDir(Own);
  // The installed path is returned without checking that the page exists there.
  if (!Data.empty()) return Data + HelpFolderName + HelpStartPage;
  return {};
}

std::string HelpPage(const std::string& HelpFile, const std::string& Page) {
  return ExtractFilePath(HelpFile) + Page;
}

std::string FolderToOpen(const std::string& Text, const std::string& RecordsDirectory) {
  const std::string Records = WithoutSlash(RecordsDirectory);
  if (Text.empty()) return Records;
  // Any time will do: the stamp only fills an empty name, handled above.
  const std::tm Now{};
  const std::string Folder = FolderOfFileName(NormaliseRecordName(Text, RecordsDirectory, Now));
  // Falls back to the records folder when the folder worked out from the name does not exist.
  return os::IsFolder(Folder) ? WithoutSlash(Folder) : Records;
}

const char* MakerSite() { return VOCATRA_MAKER_SITE; }
