// The packed little-endian wave format record and the tags the program knows.
// Our own declaration of the record that every audio path of the program uses.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;       // 1 PCM, 3 IEEE float, 0xFFFE extensible, others: codec formats
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;           // bytes of tail that follow the record
};

// Extensible tail (cbSize 22): carried along, never read by the program.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  uint8_t SubFormat[16];
};

// MPEG layer-3 record (cbSize 12).
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  uint16_t wID;
  uint32_t fdwFlags;
  uint16_t nBlockSize;
  uint16_t nFramesPerBlock;
  uint16_t nCodecDelay;
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18, "wave format record must be packed to 18 bytes");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "extensible record is 40 bytes");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEG layer-3 record is 30 bytes");

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr uint16_t MPEGLAYER3_WFX_EXTRA_BYTES = 12;
constexpr uint16_t MPEGLAYER3_ID_MPEG = 1;
constexpr uint32_t MPEGLAYER3_FLAG_PADDING_OFF = 2;

// An integer PCM record: the derived fields filled in, no extra bytes.
inline WAVEFORMATEX PcmRecord(uint32_t Rate, uint16_t Channels, uint16_t Bits) {
  WAVEFORMATEX F{};
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = Channels;
  F.nSamplesPerSec = Rate;
  F.wBitsPerSample = Bits;
  F.nBlockAlign = static_cast<uint16_t>((unsigned(Channels) * Bits) / 8);
  F.nAvgBytesPerSec = uint32_t(F.nBlockAlign) * Rate;
  F.cbSize = 0;
  return F;
}

// 32-bit IEEE float: the derived fields filled in, no extra bytes.
inline WAVEFORMATEX FloatRecord(uint32_t Rate, uint16_t Channels) {
  WAVEFORMATEX F = PcmRecord(Rate, Channels, 32);
  F.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  return F;
}

// The SubFormat of an extensible record, as stored:
// {00000003-0000-0010-8000-00AA00389B71} (IEEE float) and {00000001-...} (PCM).
inline constexpr uint8_t FloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr uint8_t PcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Stores V at P as the four little-endian bytes of a RIFF size or chunk field.
inline void PutLE32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V >> 16);
  P[3] = uint8_t(V >> 24);
}
