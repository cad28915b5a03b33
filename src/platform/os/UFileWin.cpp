#include "UFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>

#include "WinError.h"

namespace os {

namespace detail {

namespace {
thread_local DWORD LastError = 0;
}

bool Fail(unsigned long Code) {
  LastError = Code;
  return false;
}

std::wstring Wide(const std::string& Text) {
  if (Text.empty()) return {};
  const int N = ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(N), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), N);
  return Out;
}

std::string Narrow(const std::wstring& Text) {
  if (Text.empty()) return {};
  const int N =
      ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(N), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), N, nullptr, nullptr);
  return Out;
}

}  // namespace detail

using detail::Fail;
using detail::Wide;

namespace {

HANDLE H(std::intptr_t Handle) { return reinterpret_cast<HANDLE>(Handle); }

// No security attributes: the handle is not inheritable, so the encoder that
// runs while a file is open does not hold it. Others may read, write and
// delete meanwhile, as on Linux; the lock below is what keeps a second writer
// out.
bool OpenFile(std::intptr_t& Handle, const std::string& FileName, DWORD Access, DWORD Disposition) {
  HANDLE File = ::CreateFileW(Wide(FileName).c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
  Handle = reinterpret_cast<std::intptr_t>(File);
  return true;
}

OVERLAPPED At(int64_t Offset) {
  OVERLAPPED O{};
  O.Offset = static_cast<DWORD>(static_cast<uint64_t>(Offset) & 0xFFFFFFFFu);
  O.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(Offset) >> 32);
  return O;
}

// A positioned read or write on a handle opened for synchronous use moves the
// file pointer too; the caller's position is put back afterwards.
class TKeepPosition {
public:
  explicit TKeepPosition(HANDLE File) : FFile(File) {
    LARGE_INTEGER Zero{};
    FKept = ::SetFilePointerEx(File, Zero, &FPosition, FILE_CURRENT) != 0;
  }
  ~TKeepPosition() {
    if (FKept) ::SetFilePointerEx(FFile, FPosition, nullptr, FILE_BEGIN);
  }
  TKeepPosition(const TKeepPosition&) = delete;
  TKeepPosition& operator=(const TKeepPosition&) = delete;

private:
  HANDLE FFile;
  LARGE_INTEGER FPosition{};
  bool FKept = false;
};

DWORD Chunk(size_t Count) { return Count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(Count); }

}  // namespace

bool TFile::OpenRead(const std::string& FileName) {
  Close();
  return OpenFile(FHandle, FileName, GENERIC_READ, OPEN_EXISTING);
}

bool TFile::OpenOrCreate(const std::string& FileName) {
  Close();
  return OpenFile(FHandle, FileName, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
}

bool TFile::Create(const std::string& FileName) {
  Close();
  return OpenFile(FHandle, FileName, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

void TFile::Close() {
  if (FHandle == -1) return;
  ::CloseHandle(H(FHandle));
  FHandle = -1;
}

int64_t TFile::ReadAt(int64_t Offset, void* Buffer, size_t Count) {
  TKeepPosition Keep(H(FHandle));
  auto* P = static_cast<uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Count) {
    OVERLAPPED O = At(Offset + static_cast<int64_t>(Done));
    DWORD N = 0;
    if (!::ReadFile(H(FHandle), P + Done, Chunk(Count - Done), &N, &O)) {
      const DWORD Error = ::GetLastError();
      if (Error == ERROR_HANDLE_EOF) break;
      Fail(Error);
      return -1;
    }
    if (N == 0) break;
    Done += N;
  }
  return static_cast<int64_t>(Done);
}

bool TFile::WriteAt(int64_t Offset, const void* Data, size_t Count) {
  TKeepPosition Keep(H(FHandle));
  const auto* P = static_cast<const uint8_t*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    OVERLAPPED O = At(Offset + static_cast<int64_t>(Done));
    DWORD N = 0;
    if (!::WriteFile(H(FHandle), P + Done, Chunk(Count - Done), &N, &O)) return Fail(::GetLastError());
    if (N == 0) return Fail(ERROR_DISK_FULL);  // no progress means a full disk
    Done += N;
  }
  return true;
}

bool TFile::Write(const void* Data, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    DWORD N = 0;
    if (!::WriteFile(H(FHandle), P + Done, Chunk(Count - Done), &N, nullptr)) return Fail(::GetLastError());
    if (N == 0) return Fail(ERROR_DISK_FULL);
    Done += N;
  }
  return true;
}

int64_t TFile::Size() {
  LARGE_INTEGER Size{};
  if (!::GetFileSizeEx(H(FHandle), &Size)) {
    Fail(::GetLastError());
    return -1;
  }
  return Size.QuadPart;
}

// SetEndOfFile cuts at the file pointer: it is moved there and back.
bool TFile::TruncateTo(int64_t Size) {
  TKeepPosition Keep(H(FHandle));
  LARGE_INTEGER To{};
  To.QuadPart = Size;
  if (!::SetFilePointerEx(H(FHandle), To, nullptr, FILE_BEGIN)) return Fail(::GetLastError());
  return ::SetEndOfFile(H(FHandle)) || Fail(::GetLastError());
}

bool TFile::Sync() { return ::FlushFileBuffers(H(FHandle)) || Fail(::GetLastError()); }

// Windows locks are mandatory for the bytes they cover: a lock on the data
// would stop every other reader of the file (the log is read while the
// program runs). One byte far past any real data stands for the whole file,
// and goes with the handle when it closes.
bool TFile::TryLockExclusive() {
  OVERLAPPED O = At(int64_t(1) << 62);
  return ::LockFileEx(H(FHandle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &O) ||
         Fail(::GetLastError());
}

// The C runtime's stream over a handle of our own: not inheritable, unlike
// what _wfopen gives.
std::FILE* CreateUnbufferedStream(const std::string& FileName) {
  std::intptr_t Handle = -1;
  if (!OpenFile(Handle, FileName, GENERIC_WRITE, CREATE_ALWAYS)) return nullptr;
  const int Fd = ::_open_osfhandle(Handle, _O_WRONLY | _O_BINARY);
  if (Fd < 0) {
    ::CloseHandle(H(Handle));
    Fail(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* File = ::_fdopen(Fd, "wb");
  if (!File) {
    ::_close(Fd);
    Fail(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::setvbuf(File, nullptr, _IONBF, 0);
  return File;
}

bool StreamIsRegularFile(std::FILE* Stream) {
  if (!Stream) return false;
  const auto Handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(Stream)));
  if (Handle == INVALID_HANDLE_VALUE || ::GetFileType(Handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION Info{};
  return ::GetFileInformationByHandle(Handle, &Info) && !(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The system's message in the user's language, as UTF-8, without the line
// break and the full stop it ends with.
std::string LastErrorText() {
  const DWORD Code = detail::LastError;
  wchar_t* Text = nullptr;
  const DWORD N = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code, 0,
      reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::wstring Message = N && Text ? std::wstring(Text, N) : std::wstring();
  if (Text) ::LocalFree(Text);
  while (!Message.empty() && (Message.back() == L'\r' || Message.back() == L'\n' || Message.back() == L' ' ||
                              Message.back() == L'.'))
    Message.pop_back();
  if (Message.empty()) return "error " + std::to_string(Code);
  return detail::Narrow(Message);
}

}  // namespace os
