// Small makers and probes for the audio tests: wave format records, raw bytes
// of a record, and the converter trace kept for a test to look at.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "WaveFormat.h"

// Integer PCM and 32-bit float, the derived fields filled in, no extra bytes:
// the program's own PcmRecord and FloatRecord, whose fields the FillPcmFormat
// suite and the simulated back end's mix-format test check against fixed numbers.
WAVEFORMATEX PcmFormat(uint32_t Rate, uint16_t Channels, uint16_t Bits = 16);
WAVEFORMATEX FloatFormat(uint32_t Rate, uint16_t Channels);
// An MP3 record as a caller asks for one: tag, channels, rate, the bit rate in
// bytes per second (0: the codec chooses) and the size of the codec's tail; the
// codec fields are the codec's to fill.
MPEGLAYER3WAVEFORMAT Mp3Request(uint32_t Rate, uint16_t Channels, uint32_t BytesPerSec = 0);

// The N bytes at P.
std::vector<uint8_t> Bytes(const void* P, size_t N);

// Every trace line of the audio unit since the running TracedTest began (or
// since a test cleared it).
extern std::vector<std::string> Traced;
void CollectTrace(const std::string& Text);  // the hook that fills Traced
bool WasTraced(const std::string& Text);

// A fixture that collects the trace for the length of each test.
class TracedTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};
