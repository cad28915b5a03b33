// TPipe: the byte pipe in which a converter stage regroups incoming bytes into
// its fixed source blocks.
#include "UMemoryBuffer.h"

#include <algorithm>
#include <cstring>

TPipe::TPipe(int32_t BlockSize) : FBlockSize(BlockSize > 0 ? BlockSize : 1) { Grow(1); }

uint8_t* TPipe::Block(int32_t Index) const {
  return FBlocks[(FFirst + static_cast<size_t>(Index)) % FBlocks.size()].get();
}

void TPipe::Grow(int32_t Count) {
  // New blocks go in just before the first one in storage order, which is the
  // end of the list in ring order.
  for (int32_t I = 0; I < Count; ++I) {
    FBlocks.insert(FBlocks.begin() + static_cast<std::ptrdiff_t>(FFirst),
                   std::make_unique<uint8_t[]>(static_cast<size_t>(FBlockSize)));
    ++FFirst;
  }
  if (FFirst == FBlocks.size()) FFirst = 0;
}

void TPipe::Clear() {
  FReadPos = 0;
  FSize = 0;
}

bool TPipe::Write(const void* Buffer, int32_t Count) {
  if (Buffer == nullptr || Count < 0) return false;
  if (Count == 0) return true;
  const int64_t P = int64_t{FReadPos} + FSize;
  const int64_t Needed = (P + Count) / FBlockSize + 1;
  if (Needed > BlockCount()) Grow(static_cast<int32_t>(Needed - BlockCount()));

  const auto* Src = static_cast<const uint8_t*>(Buffer);
  auto Index = static_cast<int32_t>(P / FBlockSize);
  auto Offset = static_cast<int32_t>(P % FBlockSize);
  while (Count > 0) {
    const int32_t Piece = std::min(FBlockSize - Offset, Count);
    std::memcpy(Block(Index) + Offset, Src, static_cast<size_t>(Piece));
    Src += Piece;
    Count -= Piece;
    FSize += Piece;
    ++Index;
    Offset = 0;
  }
  return true;
}

int32_t TPipe::Read(void* Buffer, int32_t Count) {
  if (Buffer == nullptr || Count <= 0) return 0;
  auto* Dst = static_cast<uint8_t*>(Buffer);
  int32_t N = std::min(Count, FSize);
  const int32_t Moved = N;
  while (N > 0) {
    const int32_t Piece = std::min(N, FBlockSize - FReadPos);
    std::memcpy(Dst, Block(0) + FReadPos, static_cast<size_t>(Piece));
    FReadPos = (FReadPos + Piece) % FBlockSize;
    if (FReadPos == 0) FFirst = (FFirst + 1) % FBlocks.size();  // used up: now the last, a spare
    Dst += Piece;
    N -= Piece;
    FSize -= Piece;
  }
  return Moved;
}
