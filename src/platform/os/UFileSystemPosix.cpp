/*
 * The Linux side of the file-system layer. Checks of names go through stat, which follows links,
 * or lstat, which does not. Folders go through std::filesystem and the environment through getenv.
 * Calls that make a system call of their own store errno through Fail for LastErrorText(); the
 * stat checks, CreateDirectories and IsWritableFolder only return false. The folders under the
 * home lean on UserHome, which falls back from $HOME to the account's password entry.
 */
#include "UFileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "PosixError.h"
#include "UFile.h"

namespace os {

using detail::Fail;

bool IsRegularFile(const std::string& FileName) {
  struct stat St {};
  return ::stat(FileName.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool IsFolder(const std::string& Folder) {
  struct stat St {};
  return ::stat(Folder.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool EntryExists(const std::string& Name) {
  struct stat St {};
  return ::lstat(Name.c_str(), &St) == 0;
}

// Device and inode together name one file, so two links or paths to it match; a name that stat
// cannot reach makes the answer false.
bool SameFile(const std::string& A, const std::string& B) {
  struct stat Sa {}, Sb {};
  return ::stat(A.c_str(), &Sa) == 0 && ::stat(B.c_str(), &Sb) == 0 && Sa.st_dev == Sb.st_dev &&
         Sa.st_ino == Sb.st_ino;
}

bool RemoveFile(const std::string& FileName) { return ::unlink(FileName.c_str()) == 0 || Fail(errno); }

bool SyncFile(const std::string& FileName) {
  TFile File;
  return File.OpenRead(FileName) && File.Sync();
}

bool CreateDirectories(const std::string& Folder) {
  std::error_code Ec;
  // The creation's own error is ignored: is_directory decides, so a folder that already existed,
  // or one another process made meanwhile, counts as success.
  std::filesystem::create_directories(Folder, Ec);
  return std::filesystem::is_directory(Folder, Ec);
}

bool IsWritableFolder(const std::string& Folder) {
  std::string Probe = Folder;
  if (Probe.empty() || Probe.back() != '/') Probe += '/';
  // The process number keeps two processes probing the same folder apart, and O_EXCL means an
  // existing file of that name is never opened or removed.
  Probe += ".vocatra-write-probe-" + std::to_string(::getpid());
  int Fd = ::open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // EEXIST counts as writable; any other failure, such as a read-only mount or a refused
  // permission, counts as not.
  if (Fd < 0) return errno == EEXIST;
  ::close(Fd);
  ::unlink(Probe.c_str());
  return true;
}

std::string ProgramFolder() {
  std::error_code Ec;
  // Where /proc/self/exe cannot be read, the current folder stands in.
  auto Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
  if (Ec) return std::filesystem::current_path(Ec).string();
  return Exe.parent_path().string();
}

std::string UserHome() {
  if (const char* Home = std::getenv("HOME"); Home && *Home) return Home;
  // Without HOME, the account's own entry; never a shared folder such as
  // /tmp, where another user could plant files first.
  if (const passwd* Pw = ::getpwuid(::getuid()); Pw && Pw->pw_dir && *Pw->pw_dir) return Pw->pw_dir;
  return {};
}

std::string UserConfigFolder() {
  if (const std::string Xdg = EnvironmentVariable("XDG_CONFIG_HOME"); !Xdg.empty() && Xdg[0] == '/') return Xdg;
  if (const std::string Home = UserHome(); !Home.empty()) return Home + "/.config";
  return {};
}

std::string TempFolder() {
  const char* Dir = std::getenv("TMPDIR");
  return Dir && *Dir ? Dir : "/tmp";
}

std::string EnvironmentVariable(const std::string& Name) {
  const char* Value = std::getenv(Name.c_str());
  return Value ? Value : "";
}

std::string FindExecutableOnPath(const std::string& Program) {
  const std::string List = EnvironmentVariable("PATH");
  size_t Start = 0;
  // The <= visits an empty last entry: "/usr/bin::" gives "/usr/bin", "" and "", and the empty
  // ones are skipped rather than read as the current folder.
  while (Start <= List.size()) {
    size_t End = List.find(':', Start);
    if (End == std::string::npos) End = List.size();
    std::string Dir = List.substr(Start, End - Start);
    if (!Dir.empty()) {
      if (Dir.back() != '/') Dir += '/';
      const std::string Candidate = Dir + Program;
      if (IsRegularFile(Candidate) && ::access(Candidate.c_str(), X_OK) == 0) return Candidate;
    }
    Start = End + 1;
  }
  return {};
}

std::string ExecutableFileName(const std::string& Program) { return Program; }

std::string UserDataFolder() {
  if (const std::string Xdg = EnvironmentVariable("XDG_DATA_HOME"); !Xdg.empty() && Xdg[0] == '/') return Xdg;
  // A slash is added only when the home lacks one: "/home/a/" gives "/home/a/.local/share".
  if (const std::string Home = UserHome(); !Home.empty()) return Home + (Home.back() == '/' ? "" : "/") + ".local/share";
  return {};
}

std::string PortableName(std::string Name) { return Name; }

std::string NativeName(std::string Name) { return Name; }

bool IsRootedName(const std::string& Name) { return !Name.empty() && Name.front() == '/'; }

bool RenameReplacing(const std::string& From, const std::string& To) {
  return ::rename(From.c_str(), To.c_str()) == 0 || Fail(errno);
}

bool AppendToFile(const std::string& FileName, const std::string& Data) {
  const int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (Fd < 0) return Fail(errno);
  const char* P = Data.data();
  size_t Left = Data.size();
  while (Left > 0) {
    const ssize_t N = ::write(Fd, P, Left);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      // A write that returns zero with no error becomes EIO; the code is saved before close can
      // change errno.
      const int Err = N < 0 ? errno : EIO;
      ::close(Fd);
      return Fail(Err);
    }
    P += N;
    Left -= static_cast<size_t>(N);
  }
  // Close can report a delayed write error, so its result decides success.
  return ::close(Fd) == 0 || Fail(errno);
}

}  // namespace os
