/*
 * Builds wave format records and raw byte copies for the audio tests, and collects the unit's
 * trace lines into Traced through CollectTrace. TracedTest clears Traced and installs that hook in
 * SetUp, then removes the hook in TearDown, so each test sees only its own lines.
 */
#include "AudioTestUtil.h"

#include <algorithm>

#include "UAudioConverter.h"

WAVEFORMATEX PcmFormat(uint32_t Rate, uint16_t Channels, uint16_t Bits) { return PcmRecord(Rate, Channels, Bits); }

WAVEFORMATEX FloatFormat(uint32_t Rate, uint16_t Channels) { return FloatRecord(Rate, Channels); }

MPEGLAYER3WAVEFORMAT Mp3Request(uint32_t Rate, uint16_t Channels, uint32_t BytesPerSec) {
  // Value-initialised, so nBlockAlign, wBitsPerSample and every codec field stay zero.
  MPEGLAYER3WAVEFORMAT M{};
  M.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  M.wfx.nChannels = Channels;
  M.wfx.nSamplesPerSec = Rate;
  M.wfx.nAvgBytesPerSec = BytesPerSec;
  M.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  return M;
}

std::vector<uint8_t> Bytes(const void* P, size_t N) {
  const auto* B = static_cast<const uint8_t*>(P);
  return {B, B + N};
}

std::vector<std::string> Traced;

void CollectTrace(const std::string& Text) { Traced.push_back(Text); }

// A linear search for an exact, whole-line match; a line traced twice still counts once.
bool WasTraced(const std::string& Text) { return std::find(Traced.begin(), Traced.end(), Text) != Traced.end(); }

void TracedTest::SetUp() {
  Traced.clear();
  SetTraceHook(CollectTrace);
}

void TracedTest::TearDown() { SetTraceHook(nullptr); }
