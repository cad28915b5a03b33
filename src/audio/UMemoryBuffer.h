// TPipe: a first-in first-out byte buffer of equal blocks that are reused in a
// ring and never given back before the pipe is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
  // The list of blocks is a ring over FBlocks starting at FFirst, so that moving
  // the used-up first block to the end is a change of index, not of memory.
  uint8_t* Block(int32_t Index) const;  // Index counted from the first block
  void Grow(int32_t Count);             // Count more blocks at the end of the list

  std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
  size_t FFirst = 0;  // the block holding the oldest unread byte
  int32_t FReadPos = 0;
  int32_t FSize = 0;
  int32_t FBlockSize;
};
