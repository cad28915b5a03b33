// TPipe: a first-in first-out byte buffer of equal blocks that are reused in a
// ring and never given back before the pipe is destroyed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

class TPipe {
public:
  explicit TPipe(int32_t BlockSize);
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;

  void Clear();                                   // forget the unread bytes, keep the blocks
  bool Write(const void* Buffer, int32_t Count);  // append; false for no buffer or Count < 0
  int32_t Read(void* Buffer, int32_t Count);      // move up to Count oldest bytes out

  int32_t Size() const { return FSize; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t ReadPos() const { return FReadPos; }
  int32_t BlockCount() const { return static_cast<int32_t>(FBlocks.size()); }

private:
  std::deque<std::unique_ptr<uint8_t[]>> FBlocks;  // first block holds the oldest unread byte
  int32_t FReadPos = 0;
  int32_t FSize = 0;
  int32_t FBlockSize;
};
