#include "UFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PosixError.h"

namespace os {

namespace detail {

namespace {
thread_local int LastError = 0;
}

bool Fail(int Code) {
  LastError = Code;
  return false;
}

}  // namespace detail

using detail::Fail;

namespace {

int Fd(std::intptr_t Handle) { return static_cast<int>(Handle); }

// O_CLOEXEC: the encoder that runs while a file is open must not inherit it.
bool OpenFile(std::intptr_t& Handle, const std::string& FileName, int Flags, mode_t Mode) {
  const int Result = ::open(FileName.c_str(), Flags | O_CLOEXEC, Mode);
  if (Result < 0) return Fail(errno);
  Handle = Result;
  return true;
}

}  // namespace

bool TFile::OpenRead(const std::string& FileName) {
  Close();
  return OpenFile(FHandle, FileName, O_RDONLY, 0);
}

// Readable by everyone, written by its owner only: the log is made this way.
bool TFile::OpenOrCreate(const std::string& FileName) {
  Close();
  return OpenFile(FHandle, FileName, O_RDWR | O_CREAT, 0644);
}

bool TFile::Create(const std::string& FileName) {
  Close();
  return OpenFile(FHandle, FileName, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

void TFile::Close() {
  if (FHandle == -1) return;
  ::close(Fd(FHandle));
  FHandle = -1;
}

int64_t TFile::ReadAt(int64_t Offset, void* Buffer, size_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Count) {
    ssize_t N = ::pread(Fd(FHandle), P + Done, Count - Done, static_cast<off_t>(Offset + static_cast<int64_t>(Done)));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      Fail(errno);
      return -1;
    }
    if (N == 0) break;
    Done += static_cast<size_t>(N);
  }
  return static_cast<int64_t>(Done);
}

bool TFile::WriteAt(int64_t Offset, const void* Data, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    ssize_t N = ::pwrite(Fd(FHandle), P + Done, Count - Done, static_cast<off_t>(Offset + static_cast<int64_t>(Done)));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return Fail(N < 0 ? errno : ENOSPC);  // a write that makes no progress means a full disk
    Done += static_cast<size_t>(N);
  }
  return true;
}

bool TFile::Write(const void* Data, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    ssize_t N = ::write(Fd(FHandle), P + Done, Count - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return Fail(N < 0 ? errno : ENOSPC);
    Done += static_cast<size_t>(N);
  }
  return true;
}

int64_t TFile::Size() {
  struct stat St {};
  if (::fstat(Fd(FHandle), &St) != 0) {
    Fail(errno);
    return -1;
  }
  return St.st_size;
}

bool TFile::TruncateTo(int64_t Size) {
  return ::ftruncate(Fd(FHandle), static_cast<off_t>(Size)) == 0 || Fail(errno);
}

bool TFile::Sync() { return ::fsync(Fd(FHandle)) == 0 || Fail(errno); }

// flock, not fcntl: its lock belongs to the open file, so a second open in
// the same process is refused too, and it ends with the last close.
bool TFile::TryLockExclusive() { return ::flock(Fd(FHandle), LOCK_EX | LOCK_NB) == 0 || Fail(errno); }

std::FILE* CreateUnbufferedStream(const std::string& FileName) {
  std::FILE* File = std::fopen(FileName.c_str(), "wbe");  // "e": close-on-exec
  if (!File) {
    Fail(errno);
    return nullptr;
  }
  std::setvbuf(File, nullptr, _IONBF, 0);
  return File;
}

bool StreamIsRegularFile(std::FILE* Stream) {
  struct stat Info {};
  return Stream && ::fstat(::fileno(Stream), &Info) == 0 && S_ISREG(Info.st_mode);
}

std::string LastErrorText() { return std::strerror(detail::LastError); }

}  // namespace os
