// Files of the operating system, as the engine uses them: the WAV reader and
// writer, the log and the recording sinks. Every handle opened here stays out
// of child processes (the MP3 encoder must not hold a recording open).
//
// A call that fails returns false (or -1) and leaves its reason for
// LastErrorText() on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace os {

class TFile {
public:
  TFile() = default;
  ~TFile() { Close(); }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // An existing file, for reading only.
  bool OpenRead(const std::string& FileName);
  // For reading and writing; created empty when missing, kept as it is
  // otherwise.
  bool OpenOrCreate(const std::string& FileName);
  // For reading and writing; created when missing, emptied otherwise.
  bool Create(const std::string& FileName);

  // Closing also drops the lock. Never fails, and leaves LastErrorText() as
  // it was, so a failure can be closed before it is reported.
  void Close();
  bool IsOpen() const { return FHandle != -1; }

  // Reads up to Count bytes at Offset without moving the file position;
  // returns the number read (fewer only at the end of the file) or -1.
  int64_t ReadAt(int64_t Offset, void* Buffer, size_t Count);
  // Writes all Count bytes at Offset (past the end, the gap reads as zeros)
  // without moving the file position.
  bool WriteAt(int64_t Offset, const void* Data, size_t Count);
  // Writes all Count bytes at the file position (the start, at first) and
  // moves it past them.
  bool Write(const void* Data, size_t Count);

  // The size in bytes, or -1.
  int64_t Size();
  bool TruncateTo(int64_t Size);
  // Returns once what was written is on the disk.
  bool Sync();

  // Takes an exclusive lock on the file without waiting; false when another
  // holds it. The lock belongs to this open file: a second TFile on the same
  // name, in this process or another, cannot take it until this one closes.
  bool TryLockExclusive();

private:
  std::intptr_t FHandle = -1;
};

// Creates FileName (emptied when it exists) for writing as a stdio stream
// without a buffer, so that a failing write is seen by the call that made it.
// nullptr on failure.
std::FILE* CreateUnbufferedStream(const std::string& FileName);

// True when Stream is open on a regular file (not a device, pipe or folder).
bool StreamIsRegularFile(std::FILE* Stream);

// Why the last failing call of this thread into the os layer failed, in the
// system's words.
std::string LastErrorText();

}  // namespace os
