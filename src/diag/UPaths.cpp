/*
 * Computes the program's folders and a few file-name helpers on "/" paths. ProgramDir and ExeDir
 * each compute their value on first call, in a function-local static, and keep it for the rest of
 * the run. ExeDir builds on ProgramDir and on InstalledDataDir, which checks for the installed
 * help's start page. The name helpers look only at the last "/" and the last ".", so a dot inside
 * a folder name is never taken as an extension.
 */
#include "UPaths.h"

#include "os/UFileSystem.h"

// The data folder of an installed tree seen from its program folder; the
// build gives it from the install layout.
#ifndef VOCATRA_DATA_FROM_BIN
#define VOCATRA_DATA_FROM_BIN "../share/kelto-vocatra/"
#endif

namespace {

std::string WithSlash(std::string Folder) {
  // An empty folder becomes "/".
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  return Folder;
}

std::string ReadProgramDir() { return WithSlash(os::ProgramFolder()); }

}  // namespace

std::string UserConfigDir() {
  std::string Base = os::UserConfigFolder();
  // With no folder from the system, a relative ".config" is used, so the result then depends on
  // the working directory.
  if (Base.empty()) Base = ".config";
  return WithSlash(Base) + "Brenwick/KeltoVocatra/";
}

bool FolderIsWritable(const std::string& Folder) { return os::IsWritableFolder(Folder); }

bool ForceDirectories(const std::string& Folder) { return os::CreateDirectories(Folder); }

std::string InstalledDataDir(const std::string& ProgramFolder) {
  // The installed help's start page marks the tree: the data folder alone
  // could be left behind by an uninstall that kept changed files.
  const std::string Data = WithSlash(ProgramFolder) + VOCATRA_DATA_FROM_BIN;
  return FileExists(Data + "help/index.html") ? Data : std::string();
}

std::string ResolveExeDir(const std::string& ProgramFolder) {
  // Example: a writable build folder "/home/u/build/" with no help page is kept; "/usr/bin/" of an
  // installed tree goes to the per-user folder.
  if (InstalledDataDir(ProgramFolder).empty() && FolderIsWritable(ProgramFolder)) return WithSlash(ProgramFolder);
  std::string Fallback = UserConfigDir();
  // The folder is returned whether or not it could be created.
  ForceDirectories(Fallback);
  return Fallback;
}

const std::string& ProgramDir() {
  static const std::string Dir = ReadProgramDir();
  return Dir;
}

const std::string& ExeDir() {
  static const std::string Dir = ResolveExeDir(ProgramDir());
  return Dir;
}

std::string ExtractFilePath(const std::string& FileName) {
  auto P = FileName.rfind('/');
  return P == std::string::npos ? std::string() : FileName.substr(0, P + 1);
}

std::string ExtractFileName(const std::string& FileName) {
  auto P = FileName.rfind('/');
  return P == std::string::npos ? FileName : FileName.substr(P + 1);
}

std::string ExtractFileExt(const std::string& FileName) {
  auto Dot = FileName.rfind('.');
  auto Slash = FileName.rfind('/');
  // Example: "/a.b/c" gives "" because the dot lies before the last slash; "x.tar.gz" gives ".gz".
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  return FileName.substr(Dot);
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Ext) {
  auto Dot = FileName.rfind('.');
  auto Slash = FileName.rfind('/');
  // Example: "/tmp/Vocatra.Log" with "_1.log" gives "/tmp/Vocatra_1.log"; a name with no dot gets
  // Ext appended.
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return FileName + Ext;
  return FileName.substr(0, Dot) + Ext;
}

bool FileExists(const std::string& FileName) { return !FileName.empty() && os::IsRegularFile(FileName); }
