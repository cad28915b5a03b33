#include "UFileSystem.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "UFile.h"
#include "WinError.h"

namespace os {

using detail::Fail;
using detail::Narrow;
using detail::Wide;

namespace {

// The engine joins names with '/', which every call here accepts: folders go
// back to it with '/' between names too, so that what it cuts at the last
// '/' is a folder.
std::string Folder(std::wstring Path) {
  std::replace(Path.begin(), Path.end(), L'\\', L'/');
  while (Path.size() > 1 && Path.back() == L'/' && Path[Path.size() - 2] != L':') Path.pop_back();
  return Narrow(Path);
}

// What the name leads to, through links: the file's own identity and kind.
bool Describe(const std::string& Name, BY_HANDLE_FILE_INFORMATION& Info, DWORD& Type) {
  // No access asked for: the attributes can be read even of a file that
  // another holds open without sharing. Folders need the backup flag.
  HANDLE File = ::CreateFileW(Wide(Name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (File == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
  Type = ::GetFileType(File);
  const bool Ok = ::GetFileInformationByHandle(File, &Info) != 0;
  if (!Ok) Fail(::GetLastError());
  ::CloseHandle(File);
  return Ok;
}

// A string from a call that takes a buffer and tells the length it needs.
template <typename TCall>
std::wstring Grow(TCall Call) {
  std::vector<wchar_t> Buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD N = Call(Buffer.data(), static_cast<DWORD>(Buffer.size()));
    if (N == 0) return {};
    if (N < Buffer.size()) return std::wstring(Buffer.data(), N);
    Buffer.resize(std::max<size_t>(N + 1, Buffer.size() * 2));
  }
}

}  // namespace

bool IsRegularFile(const std::string& FileName) {
  BY_HANDLE_FILE_INFORMATION Info{};
  DWORD Type = 0;
  return !FileName.empty() && Describe(FileName, Info, Type) && Type == FILE_TYPE_DISK &&
         !(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& Folder) {
  BY_HANDLE_FILE_INFORMATION Info{};
  DWORD Type = 0;
  return !Folder.empty() && Describe(Folder, Info, Type) && (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EntryExists(const std::string& Name) {
  return !Name.empty() && ::GetFileAttributesW(Wide(Name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The volume's serial number and the file's index name one file, whatever
// path, case or hard link reached it.
bool SameFile(const std::string& A, const std::string& B) {
  BY_HANDLE_FILE_INFORMATION Ia{}, Ib{};
  DWORD Ta = 0, Tb = 0;
  return Describe(A, Ia, Ta) && Describe(B, Ib, Tb) && Ta == FILE_TYPE_DISK && Tb == FILE_TYPE_DISK &&
         Ia.dwVolumeSerialNumber == Ib.dwVolumeSerialNumber && Ia.nFileIndexHigh == Ib.nFileIndexHigh &&
         Ia.nFileIndexLow == Ib.nFileIndexLow;
}

bool RemoveFile(const std::string& FileName) {
  return ::DeleteFileW(Wide(FileName).c_str()) || Fail(::GetLastError());
}

// FlushFileBuffers wants a handle open for writing.
bool SyncFile(const std::string& FileName) {
  HANDLE File = ::CreateFileW(Wide(FileName).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
  const bool Ok = ::FlushFileBuffers(File) || Fail(::GetLastError());
  ::CloseHandle(File);
  return Ok;
}

bool CreateDirectories(const std::string& Folder) {
  const std::filesystem::path Path(Wide(Folder));
  std::error_code Ec;
  std::filesystem::create_directories(Path, Ec);
  return std::filesystem::is_directory(Path, Ec);
}

// A file created and deleted on close: a read-only medium or a folder the
// user may not write refuses it.
bool IsWritableFolder(const std::string& Folder) {
  std::wstring Probe = Wide(Folder);
  if (Probe.empty() || (Probe.back() != L'/' && Probe.back() != L'\\')) Probe += L'\\';
  Probe += L".vocatra-write-probe-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE File = ::CreateFileW(Probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (File == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_EXISTS;
  ::CloseHandle(File);
  return true;
}

std::string ProgramFolder() {
  const std::wstring Exe = Grow([](wchar_t* B, DWORD N) { return ::GetModuleFileNameW(nullptr, B, N); });
  const size_t Slash = Exe.find_last_of(L"\\/");
  if (Slash == std::wstring::npos) {
    const std::wstring Current = Grow([](wchar_t* B, DWORD N) { return ::GetCurrentDirectoryW(N, B); });
    return Folder(Current);
  }
  return Folder(Exe.substr(0, Slash + 1));
}

// The profile folder: USERPROFILE as the system sets it, else the shell's
// answer for the account.
std::string UserHome() {
  if (const std::string Profile = EnvironmentVariable("USERPROFILE"); !Profile.empty()) return Folder(Wide(Profile));
  wchar_t Path[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, Path))) return Folder(Path);
  return {};
}

// APPDATA as the system sets it for the session, else the shell's answer.
std::string UserConfigFolder() {
  if (const std::string AppData = EnvironmentVariable("APPDATA"); !AppData.empty()) return Folder(Wide(AppData));
  wchar_t Path[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, Path))) return Folder(Path);
  return {};
}

std::string TempFolder() {
  const std::wstring Temp = Grow([](wchar_t* B, DWORD N) { return ::GetTempPathW(N, B); });
  return Temp.empty() ? std::string("C:/Windows/Temp") : Folder(Temp);
}

std::string EnvironmentVariable(const std::string& Name) {
  const std::wstring Key = Wide(Name);
  std::vector<wchar_t> Buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD N = ::GetEnvironmentVariableW(Key.c_str(), Buffer.data(), static_cast<DWORD>(Buffer.size()));
    if (N == 0) return {};
    if (N < Buffer.size()) return Narrow(std::wstring(Buffer.data(), N));
    Buffer.resize(N);
  }
}

// The way the command interpreter searches: each folder of PATH in turn, the
// name as given when it already ends in one of PATHEXT's extensions, else the
// name with each of them. Only programs that CreateProcessW starts by itself
// count: a batch file would need the command interpreter.
std::string FindExecutableOnPath(const std::string& Program) {
  if (Program.empty()) return {};
  auto Lower = [](std::wstring S) {
    for (auto& C : S) C = static_cast<wchar_t>(std::towlower(C));
    return S;
  };
  // Entries end at ';' outside double quotes: a folder in quotes may hold one.
  auto Split = [](const std::wstring& List) {
    std::vector<std::wstring> Parts;
    std::wstring Part;
    bool Quoted = false;
    for (wchar_t C : List) {
      if (C == L'"') {
        Quoted = !Quoted;
      } else if (C == L';' && !Quoted) {
        if (!Part.empty()) Parts.push_back(Part);
        Part.clear();
      } else {
        Part += C;
      }
    }
    if (!Part.empty()) Parts.push_back(Part);
    return Parts;
  };
  std::wstring ExtList = Wide(EnvironmentVariable("PATHEXT"));
  if (ExtList.empty()) ExtList = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> Extensions;
  for (const auto& E : Split(Lower(ExtList)))
    if (E == L".com" || E == L".exe") Extensions.push_back(E);

  const std::wstring Name = Wide(Program);
  const std::wstring LowerName = Lower(Name);
  const size_t Dot = LowerName.find_last_of(L'.');
  const bool HasExtension = Dot != std::wstring::npos && std::find(Extensions.begin(), Extensions.end(),
                                                                   LowerName.substr(Dot)) != Extensions.end();
  std::vector<std::wstring> Candidates;
  if (HasExtension) {
    Candidates.push_back(Name);
  } else {
    for (const auto& E : Extensions) Candidates.push_back(Name + E);
  }
  for (std::wstring Dir : Split(Wide(EnvironmentVariable("PATH")))) {
    if (Dir.back() != L'\\' && Dir.back() != L'/') Dir += L'\\';
    for (const auto& C : Candidates) {
      const std::string Candidate = Folder(Dir + C);
      if (IsRegularFile(Candidate)) return Candidate;
    }
  }
  return {};
}

std::string ExecutableFileName(const std::string& Program) { return Program + ".exe"; }

std::string UserDataFolder() { return UserConfigFolder(); }

std::string PortableName(std::string Name) {
  std::replace(Name.begin(), Name.end(), '\\', '/');
  return Name;
}

std::string NativeName(std::string Name) {
  std::replace(Name.begin(), Name.end(), '/', '\\');
  return Name;
}

bool IsRootedName(const std::string& Name) { return Name.size() >= 3 && Name[1] == ':'; }

bool RenameReplacing(const std::string& From, const std::string& To) {
  return ::MoveFileExW(Wide(From).c_str(), Wide(To).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         Fail(::GetLastError());
}

// FILE_APPEND_DATA alone: every write goes to the end, as O_APPEND does.
bool AppendToFile(const std::string& FileName, const std::string& Data) {
  HANDLE File = ::CreateFileW(Wide(FileName).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
  const char* P = Data.data();
  size_t Left = Data.size();
  bool Ok = true;
  while (Ok && Left > 0) {
    DWORD Written = 0;
    const DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Left, 1u << 30));
    Ok = ::WriteFile(File, P, Chunk, &Written, nullptr) && Written > 0;
    if (!Ok) Fail(::GetLastError());
    P += Written;
    Left -= Written;
  }
  ::CloseHandle(File);
  return Ok;
}

}  // namespace os
