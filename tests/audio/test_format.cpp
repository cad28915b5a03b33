// The wave format record: sizes, the float test, owned copies, comparison and
// the PCM records the program builds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AudioTestUtil.h"
#include "UAudioConverter.h"

namespace {

WAVEFORMATEX Record(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t CbSize = 0) {
  WAVEFORMATEX F{};
  F.wFormatTag = Tag;
  F.nChannels = Channels;
  F.nSamplesPerSec = Rate;
  F.wBitsPerSample = Bits;
  // Block align uses integer division, so 2 channels of 16 bits give 4 bytes and 176400 bytes/s at
  // 44100 Hz.
  F.nBlockAlign = uint16_t(Channels * Bits / 8);
  F.nAvgBytesPerSec = Rate * F.nBlockAlign;
  F.cbSize = CbSize;
  return F;
}

// A 40-byte extensible float record whose tail bytes are all distinct.
WAVEFORMATEXTENSIBLE Extensible(uint16_t Channels = 2, uint16_t Bits = 32) {
  WAVEFORMATEXTENSIBLE X{};
  // cbSize 22 makes the record 18 + 22 = 40 bytes.
  X.Format = Record(WAVE_FORMAT_EXTENSIBLE, Channels, 48000, Bits, 22);
  X.wValidBitsPerSample = Bits;
  X.dwChannelMask = 3;
  // Every tail byte is distinct, so a copy or comparison that drops or shifts any of them shows
  // up.
  for (int I = 0; I < 16; ++I) X.SubFormat[I] = uint8_t(0xA0 + I);
  return X;
}

TEST(WaveFormatSize, IsBaseRecordPlusTail) {
  WAVEFORMATEX Pcm = Record(WAVE_FORMAT_PCM, 2, 44100, 16);
  WAVEFORMATEXTENSIBLE Ext = Extensible();
  // A null record counts as size 0.
  EXPECT_EQ(WaveFormatSize(nullptr), 0);
  EXPECT_EQ(WaveFormatSize(&Pcm), 18);
  EXPECT_EQ(WaveFormatSize(&Ext.Format), 40);
}

TEST(IsFloatFormat, TagAndBitDepthDecide) {
  struct Case {
    uint16_t Tag;
    uint16_t Bits;
    bool Float;
  };
  const Case Cases[] = {
      {WAVE_FORMAT_IEEE_FLOAT, 32, true},  {WAVE_FORMAT_EXTENSIBLE, 32, true},
      {WAVE_FORMAT_IEEE_FLOAT, 64, false}, {WAVE_FORMAT_PCM, 32, false},
      {WAVE_FORMAT_EXTENSIBLE, 24, false}, {WAVE_FORMAT_EXTENSIBLE, 16, false},
  };
  for (const Case& C : Cases) {
    WAVEFORMATEX F = Record(C.Tag, 2, 48000, C.Bits);
    EXPECT_EQ(IsFloatFormat(&F), C.Float) << "tag " << C.Tag << " bits " << C.Bits;
  }
  // A null record is never float.
  EXPECT_FALSE(IsFloatFormat(nullptr));

  // The extensible SubFormat is not looked at: a PCM GUID still counts as float.
  WAVEFORMATEXTENSIBLE Ext = Extensible();
  std::memset(Ext.SubFormat, 0, sizeof Ext.SubFormat);
  Ext.SubFormat[0] = 1;
  EXPECT_TRUE(IsFloatFormat(&Ext.Format));
}

TEST(ReallocFormat, RefusedSizeKeepsTheOldBlock) {
  TFormatBlock Block;
  ASSERT_TRUE(ReallocFormat(Block, 18));
  ASSERT_NE(Block, nullptr);
  *Block = Record(WAVE_FORMAT_PCM, 1, 8000, 8);
  WAVEFORMATEX* Old = Block.get();
  // Sizes 0 and -1 fail and leave both the pointer and its contents as they were.
  for (int Size : {0, -1}) {
    EXPECT_FALSE(ReallocFormat(Block, Size));
    EXPECT_EQ(Block.get(), Old);
    EXPECT_EQ(Block->nSamplesPerSec, 8000u);
  }
  // Growing the block to 40 bytes is allowed.
  EXPECT_TRUE(ReallocFormat(Block, 40));
  EXPECT_NE(Block, nullptr);
}

TEST(FillPcmFormat, BuildsPcmRecords) {
  struct Case {
    uint32_t Rate;
    uint16_t Channels, Bits;
    uint16_t BlockAlign;
    uint32_t BytesPerSec;
  };
  const Case Cases[] = {
      {44100, 2, 16, 4, 176400},
      {44100, 1, 16, 2, 88200},
      {48000, 2, 8, 2, 96000},
      {8000, 3, 12, 4, 32000},  // 4.5 bytes per frame: integer division
  };
  for (const Case& C : Cases) {
    WAVEFORMATEX F;
    // The record is filled with 0xAB so a field FillPcmFormat left unset would show as garbage,
    // not as a lucky zero.
    std::memset(&F, 0xAB, sizeof F);
    FillPcmFormat(C.Rate, C.Channels, C.Bits, &F);
    // For 3 channels at 12 bits, 36 / 8 = 4 block-align bytes and 4 × 8000 = 32000 bytes per
    // second.
    EXPECT_EQ(F.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(F.nChannels, C.Channels);
    EXPECT_EQ(F.nSamplesPerSec, C.Rate);
    EXPECT_EQ(F.wBitsPerSample, C.Bits);
    EXPECT_EQ(F.nBlockAlign, C.BlockAlign);
    EXPECT_EQ(F.nAvgBytesPerSec, C.BytesPerSec);
    EXPECT_EQ(F.cbSize, 0);
  }
}

TEST(CopyFormat, CopiesTheTailAndRefusesNoSource) {
  WAVEFORMATEXTENSIBLE Ext = Extensible();
  TFormatBlock Holder;
  ASSERT_TRUE(CopyFormat(Holder, &Ext.Format));
  EXPECT_EQ(WaveFormatSize(Holder.get()), 40);
  EXPECT_EQ(Bytes(Holder.get(), 40), Bytes(&Ext, 40));

  WAVEFORMATEX* Kept = Holder.get();
  // A null source fails and keeps the same block with the same bytes.
  EXPECT_FALSE(CopyFormat(Holder, nullptr));
  EXPECT_EQ(Holder.get(), Kept);
  EXPECT_EQ(Bytes(Holder.get(), 40), Bytes(&Ext, 40));

  EXPECT_TRUE(CopyFormat(Holder, Holder.get()));  // onto itself: unchanged
  EXPECT_EQ(Bytes(Holder.get(), 40), Bytes(&Ext, 40));

  WAVEFORMATEX Pcm = Record(WAVE_FORMAT_PCM, 2, 44100, 16);
  // Copying a plain record over the 40-byte one shrinks it to 18 bytes.
  ASSERT_TRUE(CopyFormat(Holder, &Pcm));
  EXPECT_EQ(WaveFormatSize(Holder.get()), 18);
  EXPECT_EQ(Bytes(Holder.get(), 18), Bytes(&Pcm, 18));
}

TEST(FormatsEqual, ComparesAllBytesTailIncluded) {
  const WAVEFORMATEXTENSIBLE A = Extensible();
  WAVEFORMATEXTENSIBLE TailDiffers = A;
  TailDiffers.SubFormat[15] ^= 1;
  WAVEFORMATEXTENSIBLE Short = A;  // same first 18 bytes apart from cbSize
  // cbSize 0 makes this an 18-byte record, which must not equal the 40-byte original.
  Short.Format.cbSize = 0;
  WAVEFORMATEX Pcm = Record(WAVE_FORMAT_PCM, 2, 48000, 32);
  WAVEFORMATEXTENSIBLE SameSamples = Extensible();  // describes the same samples as Pcm, differently
  SameSamples.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;

  const WAVEFORMATEXTENSIBLE Copy = A;
  EXPECT_TRUE(FormatsEqual(&A.Format, &Copy.Format));
  EXPECT_FALSE(FormatsEqual(&A.Format, &TailDiffers.Format));
  EXPECT_FALSE(FormatsEqual(&A.Format, &Short.Format));
  // Records that describe the same samples in different ways still count as unequal.
  EXPECT_FALSE(FormatsEqual(&Pcm, &SameSamples.Format));
  EXPECT_FALSE(FormatsEqual(&Pcm, nullptr));
  // Two nulls are equal; a null against a record is not.
  EXPECT_TRUE(FormatsEqual(nullptr, nullptr));
}

TEST(Pcm16Derivative, KeepsAtMostTwoChannels) {
  struct Case {
    uint16_t Channels;
    uint32_t Rate;
    uint16_t OutChannels, BlockAlign;
    uint32_t BytesPerSec;
  };
  // Six channels become two, so block align is 4 and 48000 × 4 = 192000 bytes per second.
  const Case Cases[] = {
      {6, 48000, 2, 4, 192000},
      {2, 44100, 2, 4, 176400},
      {1, 48000, 1, 2, 96000},
  };
  for (const Case& C : Cases) {
    const WAVEFORMATEX In = Record(WAVE_FORMAT_IEEE_FLOAT, C.Channels, C.Rate, 32);
    const WAVEFORMATEX Out = Pcm16Derivative(In);
    EXPECT_EQ(Out.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(Out.nChannels, C.OutChannels);
    EXPECT_EQ(Out.nSamplesPerSec, C.Rate);
    EXPECT_EQ(Out.wBitsPerSample, 16);
    EXPECT_EQ(Out.nBlockAlign, C.BlockAlign);
    EXPECT_EQ(Out.nAvgBytesPerSec, C.BytesPerSec);
    EXPECT_EQ(Out.cbSize, 0);
  }
  // An extensible source gives a plain 18-byte record.
  const WAVEFORMATEX Out = Pcm16Derivative(Extensible(6).Format);
  EXPECT_EQ(Out.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(Out.nChannels, 2);
  EXPECT_EQ(WaveFormatSize(&Out), 18);
}

}  // namespace
