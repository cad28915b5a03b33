#include "UPaths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

// The data folder of an installed tree seen from its program folder; the
// build gives it from the install layout.
#ifndef VOCATRA_DATA_FROM_BIN
#define VOCATRA_DATA_FROM_BIN "../share/kelto-vocatra/"
#endif

namespace {

std::string WithSlash(std::string Folder) {
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  return Folder;
}

std::string ReadProgramDir() {
  std::error_code Ec;
  auto Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
  if (Ec) return WithSlash(std::filesystem::current_path(Ec).string());
  return WithSlash(Exe.parent_path().string());
}

}  // namespace

std::string UserConfigDir() {
  std::string Base;
  if (const char* Xdg = std::getenv("XDG_CONFIG_HOME"); Xdg && *Xdg == '/') {
    Base = Xdg;
  } else if (const char* Home = std::getenv("HOME"); Home && *Home) {
    Base = std::string(Home) + "/.config";
  } else if (const passwd* Pw = getpwuid(getuid()); Pw && Pw->pw_dir && *Pw->pw_dir) {
    // Never a shared folder such as /tmp, where another user could plant the
    // settings or read the log first.
    Base = std::string(Pw->pw_dir) + "/.config";
  } else {
    Base = ".config";
  }
  return WithSlash(Base) + "Brenwick/KeltoVocatra/";
}

bool FolderIsWritable(const std::string& Folder) {
  std::string Probe = WithSlash(Folder) + ".vocatra-write-probe-" + std::to_string(getpid());
  int Fd = ::open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd < 0) return errno == EEXIST;
  ::close(Fd);
  ::unlink(Probe.c_str());
  return true;
}

bool ForceDirectories(const std::string& Folder) {
  std::error_code Ec;
  std::filesystem::create_directories(Folder, Ec);
  return std::filesystem::is_directory(Folder, Ec);
}

std::string InstalledDataDir(const std::string& ProgramFolder) {
  // The installed help's start page marks the tree: the data folder alone
  // could be left behind by an uninstall that kept changed files.
  const std::string Data = WithSlash(ProgramFolder) + VOCATRA_DATA_FROM_BIN;
  return FileExists(Data + "help/index.html") ? Data : std::string();
}

std::string ResolveExeDir(const std::string& ProgramFolder) {
  if (InstalledDataDir(ProgramFolder).empty() && FolderIsWritable(ProgramFolder)) return WithSlash(ProgramFolder);
  std::string Fallback = UserConfigDir();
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
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  return FileName.substr(Dot);
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Ext) {
  auto Dot = FileName.rfind('.');
  auto Slash = FileName.rfind('/');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return FileName + Ext;
  return FileName.substr(0, Dot) + Ext;
}

bool FileExists(const std::string& FileName) {
  struct stat St {};
  return !FileName.empty() && ::stat(FileName.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}
