// The codec manager and its drivers, called directly: argument and handle
// checks, the prepared state of headers, format suggestions, exact sizes, the
// running-total rule of the PCM driver, identity and channel mapping, and an
// MP3 round trip through the encoder and the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "SignalAnalysis.h"
#include "Acm.h"
#include "AcmDriver.h"
#include "AudioTestUtil.h"

namespace {

// Exercises the codec manager's stream and suggestion calls and the drivers behind them, checking
// each return code against a known case. TStream wraps one open stream and one prepared header:
// Open, then Prepare, then any number of Convert calls, with End last to drain the output.
// ToneBytes builds PCM input for those streams. The PCM tests check exact sizes, the floor rule
// for output after each block, and sample mapping at one rate. The MP3 tests check the suggested
// codec record and a round trip through encoder and decoder.
constexpr uint32_t TagFlags =
    ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
// AllFlags adds the bit-depth flag. With only TagFlags the driver takes the depth from the source,
// so 8-bit in gives 8-bit out in the suggestion cases below.
constexpr uint32_t AllFlags = TagFlags | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;

// One open stream with one prepared header over its own buffers.
class TStream {
public:
  // Opens a non-real-time stream from In to Out with no driver and no filter. The handle lands in
  // S, which the destructor closes.
  MMRESULT Open(const WAVEFORMATEX& In, const WAVEFORMATEX& Out) {
    FInAlign = In.nBlockAlign;
    return acmStreamOpen(&S, nullptr, &In, &Out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
  }
  // Sizes both buffers and zeroes the header before preparing it. The lengths given here become
  // the prepared lengths, which every later convert and the unprepare are held to.
  MMRESULT Prepare(uint32_t SrcCap, uint32_t DstCap) {
    Src.assign(SrcCap, 0);
    Dst.assign(DstCap, 0);
    H = ACMSTREAMHEADER{};
    H.cbStruct = sizeof H;
    H.pbSrc = Src.data();
    H.cbSrcLength = SrcCap;
    H.pbDst = Dst.data();
    H.cbDstLength = DstCap;
    return acmStreamPrepareHeader(S, &H, 0);
  }
  // Converts Length bytes of Data and appends the output to Out.
  MMRESULT Convert(const uint8_t* Data, uint32_t Length, uint32_t Flags, std::vector<uint8_t>& Out) {
    // Length must not exceed the prepared source size. A zero length skips the copy, so End can
    // pass a null Data.
    if (Length > 0) std::memcpy(Src.data(), Data, Length);
    // The driver reads only cbSrcLength bytes. The prepared length is put back right after the
    // call, because the unprepare is refused when the lengths differ from the prepared ones.
    H.cbSrcLength = Length;
    const MMRESULT R = acmStreamConvert(S, &H, Flags);
    H.cbSrcLength = static_cast<uint32_t>(Src.size());
    // Only cbDstLengthUsed bytes are output. The rest of Dst is stale from earlier calls.
    if (R == MMSYSERR_NOERROR) Out.insert(Out.end(), Dst.begin(), Dst.begin() + H.cbDstLengthUsed);
    return R;
  }
  // END, repeated while the destination comes back full.
  MMRESULT End(const uint8_t* Data, uint32_t Length, std::vector<uint8_t>& Out) {
    // A destination that comes back full may mean the driver holds more. Each further END with no
    // input drains it, until a call returns less than the buffer size or fails.
    MMRESULT R = Convert(Data, Length, ACM_STREAMCONVERTF_END, Out);
    while (R == MMSYSERR_NOERROR && H.cbDstLengthUsed == Dst.size()) R = Convert(nullptr, 0, ACM_STREAMCONVERTF_END, Out);
    return R;
  }
  // The header is unprepared only if its status still says prepared. Tests that unprepare it
  // themselves leave nothing to undo here.
  ~TStream() {
    if (S != nullptr) {
      if (H.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) acmStreamUnprepareHeader(S, &H, 0);
      acmStreamClose(S, 0);
    }
  }
  // Null means there is nothing to close. A test that closes the stream itself sets this back to
  // null, so the destructor does not close it twice.
  HACMSTREAM S = nullptr;
  ACMSTREAMHEADER H{};
  std::vector<uint8_t> Src, Dst;
  uint16_t FInAlign = 0;
};

// Interleaved samples of a test tone in a PCM layout.
std::vector<uint8_t> ToneBytes(const WAVEFORMATEX& F, size_t Frames, double Freq, double Dbfs = -1) {
  // One sample is made per channel per frame, so X holds Frames × nChannels values at Dbfs below
  // full scale (-1 dB by default).
  const std::vector<float> X = sig::SineFloat(Frames, F.nChannels, F.nSamplesPerSec, Freq, Dbfs);
  std::vector<uint8_t> B(Frames * F.nBlockAlign);
  for (size_t I = 0; I < X.size(); ++I) {
    // 8-bit PCM is unsigned around 128. For example, 0.5 becomes lround(63.5) + 128 = 192, and the
    // range -1..1 maps to 1..255.
    if (F.wBitsPerSample == 8) {
      B[I] = static_cast<uint8_t>(std::lround(X[I] * 127.0) + 128);
    } else {
      // 16-bit samples are stored two bytes each in host byte order, scaled by 32767.
      const auto V = static_cast<int16_t>(std::lround(X[I] * 32767.0));
      std::memcpy(&B[I * 2], &V, 2);
    }
  }
  return B;
}

// ---------------------------------------------------------------------------
// Argument, handle and flag checks

TEST(Acm, SuggestRefusesBadArguments) {
  const WAVEFORMATEX In = PcmFormat(48000, 2);
  WAVEFORMATEX Out = PcmFormat(44100, 2);
  int Dummy = 0;
  // Any non-null driver handle here is one the manager never gave out, so it is refused before the
  // formats are looked at.
  EXPECT_EQ(acmFormatSuggest(&Dummy, &In, &Out, sizeof Out, AllFlags), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmFormatSuggest(nullptr, &In, &Out, sizeof Out, AllFlags | 0x1), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmFormatSuggest(nullptr, nullptr, &Out, sizeof Out, AllFlags), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmFormatSuggest(nullptr, &In, nullptr, sizeof Out, AllFlags), MMSYSERR_INVALPARAM);
  // A destination size too small to hold the format record is refused, even with valid formats.
  EXPECT_EQ(acmFormatSuggest(nullptr, &In, &Out, 17, AllFlags), MMSYSERR_INVALPARAM);
}

TEST(Acm, FormatPairsWithoutADriverGiveNoDriver) {
  WAVEFORMATEX Float = PcmFormat(48000, 2, 32);
  Float.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  WAVEFORMATEX Adpcm = PcmFormat(44100, 2, 4);
  Adpcm.wFormatTag = 2;
  WAVEFORMATEX Ext = PcmFormat(44100, 2);
  Ext.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  const WAVEFORMATEX P = PcmFormat(44100, 2);
  const MPEGLAYER3WAVEFORMAT Mp3 = Mp3Request(44100, 2);
  struct {
    const WAVEFORMATEX* In;
    const WAVEFORMATEX* Out;
  } Cases[] = {{&Float, &P}, {&Adpcm, &P}, {&P, &Adpcm}, {&P, &Ext}, {&Ext, &P}, {&Mp3.wfx, &Adpcm}};
  for (const auto& C : Cases) {
    // The 64-byte buffer holds any record the driver might write, so NODRIVER cannot come from a
    // size check.
    std::vector<uint8_t> Buf(64);
    std::memcpy(Buf.data(), C.Out, sizeof(WAVEFORMATEX));
    EXPECT_EQ(acmFormatSuggest(nullptr, C.In, reinterpret_cast<WAVEFORMATEX*>(Buf.data()), 64, TagFlags),
              MMSYSERR_NODRIVER)
        << C.In->wFormatTag << " -> " << C.Out->wFormatTag;
    // The handle starts non-null so the test can see that a failed open writes null to it.
    HACMSTREAM S = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&S, nullptr, C.In, C.Out, nullptr, 0, 0, 0), MMSYSERR_NODRIVER);
    EXPECT_EQ(S, nullptr) << "a failed open leaves no handle";
  }
}

TEST(Acm, OpenRefusesBadArguments) {
  const WAVEFORMATEX In = PcmFormat(48000, 2), Out = PcmFormat(44100, 2);
  HACMSTREAM S = nullptr;
  int Dummy = 0;
  // Checks come in a set order: a bogus driver handle, an unknown flag, a null source, a null
  // handle pointer without QUERY, then any filter.
  EXPECT_EQ(acmStreamOpen(&S, &Dummy, &In, &Out, nullptr, 0, 0, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamOpen(&S, nullptr, &In, &Out, nullptr, 0, 0, 0x100), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamOpen(&S, nullptr, nullptr, &Out, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &In, &Out, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamOpen(&S, nullptr, &In, &Out, &Dummy, 0, 0, 0), ACMERR_NOTPOSSIBLE) << "no filters";
  // A query checks without opening.
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &In, &Out, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
  // A 24-bit source has no conversion, and a query reports this the same way an open would.
  const WAVEFORMATEX Bad = PcmFormat(44100, 2, 24);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &Bad, &Out, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), ACMERR_NOTPOSSIBLE);
}

TEST(Acm, ClosedAndForeignHandlesAreRefused) {
  TStream T;
  ASSERT_EQ(T.Open(PcmFormat(48000, 2), PcmFormat(44100, 2)), MMSYSERR_NOERROR);
  // The stream is closed by hand and S is cleared, so TStream's destructor leaves the stale handle
  // alone.
  HACMSTREAM Closed = T.S;
  ASSERT_EQ(acmStreamClose(Closed, 0), MMSYSERR_NOERROR);
  T.S = nullptr;
  // The address of the TStream object serves as a handle value the manager never issued.
  HACMSTREAM Foreign = reinterpret_cast<HACMSTREAM>(&T);
  // Null, closed and foreign handles must each be refused by every stream call, close included.
  for (HACMSTREAM H : {HACMSTREAM(nullptr), Closed, Foreign}) {
    uint32_t Out = 0;
    ACMSTREAMHEADER Hdr{};
    Hdr.cbStruct = sizeof Hdr;
    EXPECT_EQ(acmStreamSize(H, 100, &Out, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamPrepareHeader(H, &Hdr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamConvert(H, &Hdr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamUnprepareHeader(H, &Hdr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamClose(H, 0), MMSYSERR_INVALHANDLE);
  }
}

// The life of a header: nothing converts before it is prepared or after it is
// unprepared, and it is unprepared with the lengths it was prepared with.
TEST(Acm, HeaderMustBePreparedToConvert) {
  TStream T;
  ASSERT_EQ(T.Open(PcmFormat(48000, 2), PcmFormat(44100, 2)), MMSYSERR_NOERROR);
  // 19200 bytes is 4800 stereo 16-bit frames, one tenth of a second at 48 kHz. 17640 bytes is the
  // same tenth at 44.1 kHz.
  T.Src.assign(19200, 0);
  T.Dst.assign(17640, 0);
  ACMSTREAMHEADER& H = T.H;
  H.cbStruct = sizeof H;
  H.pbSrc = T.Src.data();
  H.cbSrcLength = 19200;
  H.pbDst = T.Dst.data();
  H.cbDstLength = 17640;

  // Neither convert nor unprepare works before the header is prepared.
  EXPECT_EQ(acmStreamConvert(T.S, &H, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(T.S, &H, 0), ACMERR_UNPREPARED);
  // Preparation rejects an unknown flag, a header whose cbStruct is one byte short, a null
  // destination and a null header. None of these leaves the header prepared.
  EXPECT_EQ(acmStreamPrepareHeader(T.S, &H, 1), MMSYSERR_INVALFLAG);
  ACMSTREAMHEADER Short = H;
  Short.cbStruct = sizeof H - 1;
  EXPECT_EQ(acmStreamPrepareHeader(T.S, &Short, 0), MMSYSERR_INVALPARAM);
  ACMSTREAMHEADER NoDst = H;
  NoDst.pbDst = nullptr;
  EXPECT_EQ(acmStreamPrepareHeader(T.S, &NoDst, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamPrepareHeader(T.S, nullptr, 0), MMSYSERR_INVALPARAM);

  ASSERT_EQ(acmStreamPrepareHeader(T.S, &H, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(H.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  // A header already prepared on this stream cannot be prepared again.
  EXPECT_EQ(acmStreamPrepareHeader(T.S, &H, 0), ACMERR_BUSY);
  EXPECT_EQ(acmStreamConvert(T.S, &H, 0x2), MMSYSERR_INVALFLAG);
  // One byte past the prepared source length is refused. The next line restores the exact length.
  H.cbSrcLength = 19201;
  EXPECT_EQ(acmStreamConvert(T.S, &H, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_INVALPARAM) << "beyond the prepared length";
  H.cbSrcLength = 19200;
  // A full tenth of a second converts whole: all 19200 bytes are taken and 17640 are made.
  ASSERT_EQ(acmStreamConvert(T.S, &H, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
  EXPECT_TRUE(H.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  EXPECT_EQ(H.cbSrcLengthUsed, 19200u);
  EXPECT_EQ(H.cbDstLengthUsed, 17640u);

  // Another stream does not take this stream's header.
  TStream Other;
  ASSERT_EQ(Other.Open(PcmFormat(48000, 2), PcmFormat(44100, 2)), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamConvert(Other.S, &H, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);

  // Unpreparing checks the lengths against the prepared ones, so a source length of 100 fails.
  // Restoring 19200 lets it succeed.
  H.cbSrcLength = 100;
  EXPECT_EQ(acmStreamUnprepareHeader(T.S, &H, 0), MMSYSERR_INVALPARAM) << "lengths must be the prepared ones";
  H.cbSrcLength = 19200;
  ASSERT_EQ(acmStreamUnprepareHeader(T.S, &H, 0), MMSYSERR_NOERROR);
  EXPECT_FALSE(H.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_EQ(acmStreamConvert(T.S, &H, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
  // A bad flag leaves the stream open, so TStream's destructor still closes it. The header is not
  // prepared at that point, so no unprepare happens first.
  EXPECT_EQ(acmStreamClose(T.S, 1), MMSYSERR_INVALFLAG);
}

// ---------------------------------------------------------------------------
// PCM suggestions and sizes

TEST(AcmPcm, SuggestKeepsWhatIsAskedAndFillsTheRest) {
  struct {
    WAVEFORMATEX In;
    WAVEFORMATEX Asked;
    uint32_t Flags;
    WAVEFORMATEX Expected;  // tag, channels, rate, bytes/s, align, bits, extra bytes
  } Cases[] = {
      {PcmFormat(48000, 2), PcmFormat(44100, 2), AllFlags, {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}},
      {PcmFormat(48000, 2), PcmFormat(44100, 1), AllFlags, {WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0}},
      {PcmFormat(22050, 1, 8), PcmFormat(44100, 2), AllFlags, {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}},
      // depth follows the source
      {PcmFormat(22050, 1, 8), PcmFormat(44100, 2), TagFlags, {WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0}},
      {PcmFormat(48000, 6), PcmFormat(48000, 2), AllFlags, {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}},
      {PcmFormat(48000, 2), PcmFormat(96000, 2), ACM_FORMATSUGGESTF_WFORMATTAG,
       {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}},
  };
  for (const auto& C : Cases) {
    // Bytes per second and block alignment are set to values that cannot be right, so the expected
    // record proves the driver recomputes them from channels, rate and depth.
    WAVEFORMATEX Out = C.Asked;
    Out.nAvgBytesPerSec = 1;  // left to the driver
    Out.nBlockAlign = 3;
    ASSERT_EQ(acmFormatSuggest(nullptr, &C.In, &Out, sizeof Out, C.Flags), MMSYSERR_NOERROR);
    // Comparing whole records also checks the extra-bytes count is zero and that no field the
    // flags keep has moved.
    EXPECT_EQ(std::memcmp(&Out, &C.Expected, sizeof Out), 0)
        << Out.nChannels << " ch " << Out.nSamplesPerSec << " Hz " << Out.wBitsPerSample << " bits, align "
        << Out.nBlockAlign << ", " << Out.nAvgBytesPerSec << " B/s";
  }
  const WAVEFORMATEX Stereo = PcmFormat(48000, 2);
  WAVEFORMATEX Six = PcmFormat(48000, 6);
  // A suggestion that would spread two channels over six, or ask for 24 bits, is refused.
  EXPECT_EQ(acmFormatSuggest(nullptr, &Stereo, &Six, sizeof Six, AllFlags), ACMERR_NOTPOSSIBLE) << "2 into 6 channels";
  WAVEFORMATEX Deep = PcmFormat(48000, 2, 24);
  EXPECT_EQ(acmFormatSuggest(nullptr, &Stereo, &Deep, sizeof Deep, AllFlags), ACMERR_NOTPOSSIBLE);
}

TEST(AcmPcm, SizesAreExact) {
  struct {
    WAVEFORMATEX In, Out;
    uint32_t Input, Flags, Expected;
  } Cases[] = {
      {PcmFormat(48000, 2), PcmFormat(44100, 2), 19200, ACM_STREAMSIZEF_SOURCE, 17640},
      {PcmFormat(48000, 2), PcmFormat(44100, 2), 17640, ACM_STREAMSIZEF_DESTINATION, 19200},
      {PcmFormat(44100, 2), PcmFormat(48000, 2), 17640, ACM_STREAMSIZEF_SOURCE, 19200},
      {PcmFormat(48000, 2), PcmFormat(44100, 2), 4, ACM_STREAMSIZEF_SOURCE, 4},    // 0.91875 frames: one, rounded up
      {PcmFormat(48000, 2), PcmFormat(44100, 2), 28, ACM_STREAMSIZEF_SOURCE, 28},  // 6.43 frames: seven
      {PcmFormat(48000, 2), PcmFormat(44100, 2), 31, ACM_STREAMSIZEF_SOURCE, 28},  // a partial frame makes nothing
      {PcmFormat(48000, 2), PcmFormat(44100, 2), 0, ACM_STREAMSIZEF_SOURCE, 0},
      {PcmFormat(8000, 1, 8), PcmFormat(44100, 2), 800, ACM_STREAMSIZEF_SOURCE, 17640},
      {PcmFormat(48000, 6), PcmFormat(48000, 2), 1200, ACM_STREAMSIZEF_SOURCE, 400},
      {PcmFormat(44100, 2), PcmFormat(44100, 2), 12345, ACM_STREAMSIZEF_SOURCE, 12345},  // identity: bytes for bytes
  };
  // The source direction rounds up to whole output frames from whole input frames only. For 28
  // bytes (7 frames): 7 × 44100 / 48000 = 6.43, giving 7 frames, or 28 bytes. 31 bytes still holds
  // 7 whole frames. At 8 kHz mono 8-bit, 800 bytes is 0.1 s, which becomes 4410 stereo 16-bit
  // frames, or 17640 bytes.
  for (const auto& C : Cases) {
    TStream T;
    ASSERT_EQ(T.Open(C.In, C.Out), MMSYSERR_NOERROR);
    // A value the driver would not produce, so an untouched output shows up.
    uint32_t Out = 0xDEAD;
    ASSERT_EQ(acmStreamSize(T.S, C.Input, &Out, C.Flags), MMSYSERR_NOERROR);
    EXPECT_EQ(Out, C.Expected) << C.In.nSamplesPerSec << " -> " << C.Out.nSamplesPerSec << ", " << C.Input;
  }
  TStream T;
  ASSERT_EQ(T.Open(PcmFormat(48000, 2), PcmFormat(44100, 2)), MMSYSERR_NOERROR);
  uint32_t Out = 0;
  // Flag 0x2 is not a size direction. A null result pointer is refused.
  EXPECT_EQ(acmStreamSize(T.S, 100, &Out, 0x2), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamSize(T.S, 100, nullptr, 0), MMSYSERR_INVALPARAM);
}

// ---------------------------------------------------------------------------
// The running-total rule

struct TRateCase {
  // One conversion under test: rate, channels and bits for each side.
  uint32_t InRate, OutRate;
  uint16_t InCh, OutCh, InBits, OutBits;
};

class PcmRunningTotal : public ::testing::TestWithParam<TRateCase> {};

// Blocks of random sizes, partial frames included: after every BLOCKALIGN
// block the frames handed out equal floor(frames taken × out ÷ in); the stream
// is one run of leading silence, then the whole tone, its tail coming with END.
TEST_P(PcmRunningTotal, EveryBlockYieldsWhatTheRatioAllows) {
  const TRateCase C = GetParam();
  const WAVEFORMATEX In = PcmFormat(C.InRate, C.InCh, C.InBits), Out = PcmFormat(C.OutRate, C.OutCh, C.OutBits);
  // The counter is read before the stream runs. It must not change, so the stream never had to
  // invent silence.
  const uint64_t Padded = vocatra::acm::PcmPaddedFrames;
  TStream T;
  ASSERT_EQ(T.Open(In, Out), MMSYSERR_NOERROR);
  const uint32_t SrcCap = 20000;
  uint32_t DstCap = 0;
  // The destination is sized for one extra source frame beyond the block. A partial frame held
  // back from the previous call can join the next block and add to its output.
  ASSERT_EQ(acmStreamSize(T.S, SrcCap + In.nBlockAlign, &DstCap, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  ASSERT_EQ(T.Prepare(SrcCap, DstCap), MMSYSERR_NOERROR);

  // Two seconds plus 123 frames, so the end does not fall on a round block boundary.
  const size_t Frames = C.InRate * 2 + 123;
  const std::vector<uint8_t> Tone = ToneBytes(In, Frames, 997);
  // The seed comes from the case's rates and channels, so each case replays the same block sizes.
  std::mt19937 Rng(C.InRate ^ C.OutRate ^ C.InCh);
  std::vector<uint8_t> Got;
  size_t Pos = 0;
  uint32_t Flags = ACM_STREAMCONVERTF_START;
  // Blocks run from 1 to SrcCap bytes while more than SrcCap remains. The last stretch, at most
  // SrcCap bytes, goes to End.
  while (Tone.size() - Pos > SrcCap) {
    const uint32_t N = 1 + Rng() % SrcCap;
    ASSERT_EQ(T.Convert(&Tone[Pos], N, Flags | ACM_STREAMCONVERTF_BLOCKALIGN, Got), MMSYSERR_NOERROR);
    Flags = 0;
    Pos += N;
    ASSERT_EQ(T.H.cbSrcLengthUsed, N) << "all bytes are taken; a partial frame waits for its rest";
    ASSERT_EQ(Got.size() % Out.nBlockAlign, 0u);
    // For example, at 48000 to 44100 after 1000 bytes (250 frames): 250 × 44100 / 48000 = 229.69,
    // so exactly 229 frames must have come out. The product stays in 64 bits.
    const uint64_t InFrames = Pos / In.nBlockAlign;
    ASSERT_EQ(Got.size() / Out.nBlockAlign, InFrames * C.OutRate / C.InRate) << "after " << Pos << " bytes";
  }
  // End hands over the rest and collects the tail the running total held back.
  ASSERT_EQ(T.End(&Tone[Pos], static_cast<uint32_t>(Tone.size() - Pos), Got), MMSYSERR_NOERROR);
  EXPECT_EQ(vocatra::acm::PcmPaddedFrames, Padded) << "no silence made up inside the stream";

  // Back to 16-bit channel 0 to look at the tone.
  const size_t OutFrames = Got.size() / Out.nBlockAlign;
  std::vector<double> X(OutFrames);
  for (size_t F = 0; F < OutFrames; ++F) {
    const uint8_t* P = &Got[F * Out.nBlockAlign];
    // Channel 0 only. 8-bit output is moved to the 16-bit scale by (byte − 128) × 256, and 16-bit
    // is read little-endian.
    X[F] = C.OutBits == 8 ? (int(P[0]) - 128) * 256.0 : double(int16_t(P[0] | P[1] << 8));
  }
  const size_t Start = sig::FirstNonZero(X);
  const double Expected = double(Frames) * C.OutRate / C.InRate;
  // Any leading silence must be shorter than a fifth of a second of output.
  EXPECT_LT(Start, size_t(C.OutRate / 5)) << "leading silence";
  EXPECT_NEAR(double(OutFrames - Start), Expected, 3.0) << "the whole tone, tail included";
  // 20 ms at each end is left out of the gap and fit checks. A single zero sample can fall on a
  // crossing, so a run of one is allowed.
  const size_t From = Start + C.OutRate / 50, To = OutFrames - C.OutRate / 50;
  EXPECT_LE(sig::LongestZeroRun(X, From, To), 1u) << "no silence inside the tone";
  const sig::TSineFit Fit = sig::FitSine(X, From, To, 997, C.OutRate);
  // The required quality drops from 80 dB to 35 dB when either side is 8-bit, since 8 bits cannot
  // reach 80.
  EXPECT_GT(Fit.SinadDb, C.InBits == 8 || C.OutBits == 8 ? 35.0 : 80.0);
}

// The pairs mix down- and up-sampling, channel changes both ways, 8-bit on either side, six
// channels, and one rate with only a channel change.
INSTANTIATE_TEST_SUITE_P(RatePairs, PcmRunningTotal,
                         ::testing::Values(TRateCase{48000, 44100, 2, 2, 16, 16}, TRateCase{44100, 48000, 2, 2, 16, 16},
                                           TRateCase{48000, 44100, 1, 1, 16, 16}, TRateCase{96000, 44100, 2, 2, 16, 16},
                                           TRateCase{8000, 44100, 1, 2, 16, 16}, TRateCase{11025, 48000, 2, 1, 16, 16},
                                           TRateCase{192000, 44100, 2, 2, 16, 16}, TRateCase{16000, 48000, 1, 1, 8, 16},
                                           TRateCase{48000, 22050, 2, 2, 16, 8}, TRateCase{44100, 44100, 2, 1, 16, 16},
                                           TRateCase{32000, 44100, 6, 2, 16, 16}),
                         [](const auto& Info) {
                           // Names read like 48000x2x16_to_44100x2x16, made only of characters a
                           // test name may hold.
                           const TRateCase& C = Info.param;
                           return std::to_string(C.InRate) + "x" + std::to_string(C.InCh) + "x" +
                                  std::to_string(C.InBits) + "_to_" + std::to_string(C.OutRate) + "x" +
                                  std::to_string(C.OutCh) + "x" + std::to_string(C.OutBits);
                         });

// Tenth-of-a-second blocks (what the stage sends): every one gives exactly the
// destination block, so the stage never has anything to pad.
TEST(AcmPcm, TenthSecondBlocksFillTheDestinationExactly) {
  // Every rate here is a multiple of ten, so a tenth of a second is a whole number of frames on
  // both sides.
  for (auto [InRate, OutRate] : {std::pair{48000u, 44100u}, {44100u, 48000u}, {96000u, 44100u}, {16000u, 44100u}}) {
    const WAVEFORMATEX In = PcmFormat(InRate, 2), Out = PcmFormat(OutRate, 2);
    TStream T;
    ASSERT_EQ(T.Open(In, Out), MMSYSERR_NOERROR);
    // For 16000 Hz stereo: 64000 B/s / 10 = 6400 bytes, or 1600 frames. After k blocks the floor
    // rule gives k × 1600 × 44100 / 16000 = k × 4410 frames exactly, so each block adds 4410
    // frames.
    const uint32_t SrcSize = In.nAvgBytesPerSec / 10;
    uint32_t DstSize = 0;
    ASSERT_EQ(acmStreamSize(T.S, SrcSize, &DstSize, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(DstSize, Out.nAvgBytesPerSec / 10);
    ASSERT_EQ(T.Prepare(SrcSize, DstSize), MMSYSERR_NOERROR);
    const std::vector<uint8_t> Tone = ToneBytes(In, InRate * 3, 1000);
    std::vector<uint8_t> Got;
    for (size_t Pos = 0; Pos + SrcSize <= Tone.size(); Pos += SrcSize) {
      ASSERT_EQ(T.Convert(&Tone[Pos], SrcSize,
                          (Pos == 0 ? ACM_STREAMCONVERTF_START : 0) | ACM_STREAMCONVERTF_BLOCKALIGN, Got),
                MMSYSERR_NOERROR);
      // No End is sent. The test needs only every block to come out full, not the tail.
      ASSERT_EQ(T.H.cbDstLengthUsed, DstSize) << InRate << " -> " << OutRate << " at byte " << Pos;
    }
  }
}

// ---------------------------------------------------------------------------
// Identity, depth and channels

TEST(AcmPcm, IdentityPassesBytesUnchanged) {
  std::mt19937 Rng(3);
  for (const WAVEFORMATEX& F : {PcmFormat(44100, 2), PcmFormat(48000, 1), PcmFormat(22050, 2, 8), PcmFormat(11025, 1, 8)}) {
    TStream T;
    ASSERT_EQ(T.Open(F, F), MMSYSERR_NOERROR);
    ASSERT_EQ(T.Prepare(4410, 4410), MMSYSERR_NOERROR);
    // Random bytes rather than a tone: identity must copy them exactly, whatever they mean as
    // samples.
    std::vector<uint8_t> In(50000);
    for (auto& B : In) B = uint8_t(Rng());
    std::vector<uint8_t> Got;
    size_t Pos = 0;
    uint32_t Flags = ACM_STREAMCONVERTF_START;
    // Random block sizes split frames at any byte. The bytes must still come out in order, none
    // lost or doubled.
    while (In.size() - Pos > 4410) {
      const uint32_t N = 1 + Rng() % 4410;
      ASSERT_EQ(T.Convert(&In[Pos], N, Flags | ACM_STREAMCONVERTF_BLOCKALIGN, Got), MMSYSERR_NOERROR);
      Flags = 0;
      Pos += N;
    }
    ASSERT_EQ(T.End(&In[Pos], uint32_t(In.size() - Pos), Got), MMSYSERR_NOERROR);
    EXPECT_EQ(Got, In);
  }
}

// At one rate the driver maps samples directly: known values in, known out.
TEST(AcmPcm, SameRateMapsDepthAndChannels) {
  // The whole input goes in one END call. The 4096-byte destination holds all output of these
  // short inputs.
  auto Run = [](const WAVEFORMATEX& In, const WAVEFORMATEX& Out, const std::vector<uint8_t>& Src) {
    TStream T;
    EXPECT_EQ(T.Open(In, Out), MMSYSERR_NOERROR);
    EXPECT_EQ(T.Prepare(1024, 4096), MMSYSERR_NOERROR);
    std::vector<uint8_t> Got;
    EXPECT_EQ(T.End(Src.data(), uint32_t(Src.size()), Got), MMSYSERR_NOERROR);
    return Got;
  };
  // Builds the little-endian bytes of 16-bit samples, so expectations read as sample values.
  auto Le16 = [](std::initializer_list<int16_t> V) {
    std::vector<uint8_t> B;
    for (int16_t S : V) B.insert(B.end(), {uint8_t(S), uint8_t(uint16_t(S) >> 8)});
    return B;
  };
  // Mono to stereo copies each sample; stereo to mono takes the mean, halves away from zero.
  EXPECT_EQ(Run(PcmFormat(8000, 1), PcmFormat(8000, 2), Le16({5, -7})), Le16({5, 5, -7, -7}));
  // (100 + 201) / 2 = 150.5 rounds to 151, and -150.5 to -151. Two full-scale samples average to
  // 32767 without overflow.
  EXPECT_EQ(Run(PcmFormat(8000, 2), PcmFormat(8000, 1), Le16({100, 201, -100, -201, 32767, 32767})), Le16({151, -151, 32767}));
  // Six channels to two keep the first two; to one, the mean of all six.
  EXPECT_EQ(Run(PcmFormat(8000, 6), PcmFormat(8000, 2), Le16({1, 2, 3, 4, 5, 6})), Le16({1, 2}));
  // (1 + 2 + 3 + 4 + 5 + 6) / 6 = 3.5, which rounds away from zero to 4.
  EXPECT_EQ(Run(PcmFormat(8000, 6), PcmFormat(8000, 1), Le16({1, 2, 3, 4, 5, 6})), Le16({4}));
  // 8-bit is unsigned around 128.
  EXPECT_EQ(Run(PcmFormat(8000, 1, 8), PcmFormat(8000, 1, 16), {0, 128, 255}), Le16({-32768, 0, 32512}));
  // 16 to 8 bits divides by 256, rounds halves away from zero, adds 128 and clamps. 127 gives
  // 0.496, so 128; 128 gives 0.5, so 129; -129 gives 127. 32767 would round to 256 and clamps to
  // 255.
  EXPECT_EQ(Run(PcmFormat(8000, 1, 16), PcmFormat(8000, 1, 8), Le16({-32768, 0, 32767, 127, 128, -129})),
            (std::vector<uint8_t>{0, 128, 255, 128, 129, 127}));
}

// START begins anew: the same input gives the same output, and data after an
// END (without START) is a new stream too.
TEST(AcmPcm, StartAndEndMarkWholeStreams) {
  const WAVEFORMATEX In = PcmFormat(48000, 2), Out = PcmFormat(44100, 2);
  TStream T;
  ASSERT_EQ(T.Open(In, Out), MMSYSERR_NOERROR);
  ASSERT_EQ(T.Prepare(19200, 17640), MMSYSERR_NOERROR);
  const std::vector<uint8_t> Tone = ToneBytes(In, 48000, 440);
  // The same stream and header serve each run, so anything left from one run would change the
  // next.
  auto Stream = [&](uint32_t FirstFlags) {
    std::vector<uint8_t> Got;
    size_t Pos = 0;
    uint32_t Flags = FirstFlags;
    // 48000 frames make exactly ten 19200-byte blocks, so End receives no bytes.
    for (; Pos + 19200 <= Tone.size(); Pos += 19200) {
      EXPECT_EQ(T.Convert(&Tone[Pos], 19200, Flags | ACM_STREAMCONVERTF_BLOCKALIGN, Got), MMSYSERR_NOERROR);
      Flags = 0;
    }
    EXPECT_EQ(T.End(&Tone[Pos], uint32_t(Tone.size() - Pos), Got), MMSYSERR_NOERROR);
    return Got;
  };
  const auto A = Stream(ACM_STREAMCONVERTF_START);
  const auto B = Stream(ACM_STREAMCONVERTF_START);
  // This run starts without START, right after the previous End, and must match the runs that
  // start with it.
  const auto C = Stream(0);
  EXPECT_EQ(A, B);
  EXPECT_EQ(A, C);
  // 44100 × 4 bytes is one second of 44.1 kHz stereo 16-bit output.
  EXPECT_GT(A.size(), 44100u * 4);
}

// ---------------------------------------------------------------------------
// MPEG layer-3

TEST(AcmMp3, SuggestFillsTheCodecFields) {
  struct {
    uint32_t Rate;
    uint16_t Channels;
    uint32_t AskedBytesPerSec, BytesPerSec;
    uint16_t BlockSize;
  } Cases[] = {
      {44100, 2, 0, 16000, 417},       // 128 kbit/s when none is asked
      {44100, 2, 24000, 24000, 626},   // 192 kbit/s
      {48000, 1, 12500, 12000, 288},   // 100 kbit/s: the nearest rate is 96
      {22050, 1, 5000, 5000, 130},     // MPEG-2: 40 kbit/s, 576 samples a frame
      {44100, 2, 100000, 40000, 1044}, // above the top: 320 kbit/s
  };
  // The block size is 1152 / 8 × bit rate / sample rate, rounded down. For example, 144 × 128000 /
  // 44100 = 417.96 gives 417. At 22050 Hz a frame has 576 samples: 72 × 40000 / 22050 = 130.6
  // gives 130.
  for (const auto& C : Cases) {
    const WAVEFORMATEX In = PcmFormat(C.Rate, C.Channels);
    MPEGLAYER3WAVEFORMAT M = Mp3Request(C.Rate, C.Channels, C.AskedBytesPerSec);
    ASSERT_EQ(acmFormatSuggest(nullptr, &In, &M.wfx, sizeof M, TagFlags), MMSYSERR_NOERROR);
    EXPECT_EQ(M.wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(M.wfx.nChannels, C.Channels);
    EXPECT_EQ(M.wfx.nSamplesPerSec, C.Rate);
    EXPECT_EQ(M.wfx.nAvgBytesPerSec, C.BytesPerSec);
    EXPECT_EQ(M.wfx.nBlockAlign, 1);
    EXPECT_EQ(M.wfx.wBitsPerSample, 0);
    EXPECT_EQ(M.wfx.cbSize, 12);
    EXPECT_EQ(M.wID, MPEGLAYER3_ID_MPEG);
    EXPECT_EQ(M.nBlockSize, C.BlockSize);
    EXPECT_EQ(M.nFramesPerBlock, 1);
    EXPECT_GT(M.nCodecDelay, 529) << "the encoder's delay and the decoder's";
  }
  const WAVEFORMATEX In = PcmFormat(44100, 2);
  MPEGLAYER3WAVEFORMAT M = Mp3Request(44100, 2);
  // A destination size of a plain WAVEFORMATEX leaves no room for the codec fields.
  EXPECT_EQ(acmFormatSuggest(nullptr, &In, &M.wfx, sizeof(WAVEFORMATEX), TagFlags), MMSYSERR_INVALPARAM)
      << "the record does not fit";
  M = Mp3Request(44100, 1);
  EXPECT_EQ(acmFormatSuggest(nullptr, &In, &M.wfx, sizeof M, TagFlags), ACMERR_NOTPOSSIBLE) << "channels differ";
  const WAVEFORMATEX High = PcmFormat(96000, 2), Byte = PcmFormat(44100, 2, 8);
  M = Mp3Request(96000, 2);
  EXPECT_EQ(acmFormatSuggest(nullptr, &High, &M.wfx, sizeof M, TagFlags), ACMERR_NOTPOSSIBLE) << "no MPEG rate";
  M = Mp3Request(44100, 2);
  EXPECT_EQ(acmFormatSuggest(nullptr, &Byte, &M.wfx, sizeof M, TagFlags), ACMERR_NOTPOSSIBLE) << "8-bit input";
}

// Encode a tone through the encoder driver and decode it back through the
// decoder driver, both in tenth-of-a-second blocks as the stage uses them.
TEST(AcmMp3, RoundTripThroughBothDrivers) {
  for (uint16_t Channels : {uint16_t(1), uint16_t(2)}) {
    const WAVEFORMATEX Pcm16 = PcmFormat(44100, Channels);
    MPEGLAYER3WAVEFORMAT M = Mp3Request(44100, Channels);
    // The suggestion fills the codec record that both drivers are then opened with.
    ASSERT_EQ(acmFormatSuggest(nullptr, &Pcm16, &M.wfx, sizeof M, TagFlags), MMSYSERR_NOERROR);

    const size_t Frames = 44100 * 2;
    // A -6 dBFS tone is about half full scale, which leaves the encoder headroom.
    const std::vector<uint8_t> Tone = ToneBytes(Pcm16, Frames, 1000, -6);
    std::vector<uint8_t> Mp3;
    {
      TStream E;
      ASSERT_EQ(E.Open(Pcm16, M.wfx), MMSYSERR_NOERROR);
      // A tenth of a second of 44.1 kHz 16-bit input: 17640 bytes for stereo, 8820 for mono.
      const uint32_t SrcSize = Pcm16.nAvgBytesPerSec / 10;
      uint32_t DstSize = 0;
      ASSERT_EQ(acmStreamSize(E.S, SrcSize, &DstSize, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
      ASSERT_EQ(E.Prepare(SrcSize, DstSize), MMSYSERR_NOERROR);
      size_t Pos = 0;
      for (; Pos + SrcSize <= Tone.size(); Pos += SrcSize)
        ASSERT_EQ(E.Convert(&Tone[Pos], SrcSize, (Pos ? 0 : ACM_STREAMCONVERTF_START) | ACM_STREAMCONVERTF_BLOCKALIGN, Mp3),
                  MMSYSERR_NOERROR);
      ASSERT_EQ(E.End(&Tone[Pos], uint32_t(Tone.size() - Pos), Mp3), MMSYSERR_NOERROR);
    }
    ASSERT_GT(Mp3.size(), 2u);
    // The first byte is all ones and the second has its top three bits set: an MPEG frame sync.
    EXPECT_EQ(Mp3[0], 0xFF);
    EXPECT_EQ(Mp3[1] & 0xE0, 0xE0) << "starts with a frame sync";
    // 16000 bytes a second for two seconds, within two frames of 417 bytes.
    EXPECT_NEAR(double(Mp3.size()), 2.0 * 16000, 2 * 417.0) << "128 kbit/s for two seconds";

    std::vector<uint8_t> Back;
    {
      TStream D;
      ASSERT_EQ(D.Open(M.wfx, Pcm16), MMSYSERR_NOERROR);
      const uint32_t DstSize = Pcm16.nAvgBytesPerSec / 10;
      uint32_t SrcSize = 0;
      // The decoder's source block is derived from the tenth-second of PCM wanted, and must not be
      // empty.
      ASSERT_EQ(acmStreamSize(D.S, DstSize, &SrcSize, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
      ASSERT_GT(SrcSize, 0u);
      ASSERT_EQ(D.Prepare(SrcSize, DstSize), MMSYSERR_NOERROR);
      size_t Pos = 0;
      for (; Pos + SrcSize <= Mp3.size(); Pos += SrcSize)
        ASSERT_EQ(D.Convert(&Mp3[Pos], SrcSize, (Pos ? 0 : ACM_STREAMCONVERTF_START) | ACM_STREAMCONVERTF_BLOCKALIGN, Back),
                  MMSYSERR_NOERROR);
      ASSERT_EQ(D.End(&Mp3[Pos], uint32_t(Mp3.size() - Pos), Back), MMSYSERR_NOERROR);
    }
    const std::vector<int16_t> S = sig::AsPcm16(Back);
    const size_t OutFrames = S.size() / Channels;
    // The output holds the whole input plus the codec delay, and less than one more 1152-sample
    // frame.
    EXPECT_GE(OutFrames, Frames + M.nCodecDelay);
    EXPECT_LT(OutFrames, Frames + M.nCodecDelay + 1152) << "the codec delay and less than a frame";
    const std::vector<double> X = sig::Channel(S, Channels, 0);
    // The first and last 4410 frames, a tenth of a second each, are left out of the frequency
    // measure.
    EXPECT_NEAR(sig::ZeroCrossingFrequency(X, 4410, OutFrames - 4410, 44100), 1000.0, 0.5);
    // The fit runs up to where the delayed tone ends. The -6 dBFS tone's amplitude is about 0.5 of
    // full scale, and 0.4 allows for codec loss.
    EXPECT_GT(sig::FitSine(X, 4410, Frames - 4410 + M.nCodecDelay, 1000, 44100).Amplitude, 0.4 * 32767);
  }
}

TEST(AcmMp3, EqualRecordsPassBytesAndOthersAreRefused) {
  const WAVEFORMATEX P = PcmFormat(44100, 2);
  MPEGLAYER3WAVEFORMAT M = Mp3Request(44100, 2);
  // A suggestion from an MP3 record to the same tag must return the record unchanged, byte for
  // byte.
  ASSERT_EQ(acmFormatSuggest(nullptr, &P, &M.wfx, sizeof M, TagFlags), MMSYSERR_NOERROR);
  MPEGLAYER3WAVEFORMAT Same = M;
  ASSERT_EQ(acmFormatSuggest(nullptr, &M.wfx, &Same.wfx, sizeof Same, TagFlags), MMSYSERR_NOERROR);
  EXPECT_EQ(std::memcmp(&Same, &M, sizeof M), 0);

  TStream T;
  ASSERT_EQ(T.Open(M.wfx, M.wfx), MMSYSERR_NOERROR);
  ASSERT_EQ(T.Prepare(100, 100), MMSYSERR_NOERROR);
  const std::vector<uint8_t> Bytes = {1, 2, 3, 250, 0, 7};
  std::vector<uint8_t> Got;
  // With equal records on both sides, bytes pass through untouched, even bytes that are not
  // frames.
  ASSERT_EQ(T.Convert(Bytes.data(), uint32_t(Bytes.size()), ACM_STREAMCONVERTF_START, Got), MMSYSERR_NOERROR);
  EXPECT_EQ(Got, Bytes);

  // Only the bytes per second differ, and that alone is enough to refuse the stream.
  MPEGLAYER3WAVEFORMAT Faster = M;
  Faster.wfx.nAvgBytesPerSec = 24000;
  HACMSTREAM S = nullptr;
  EXPECT_EQ(acmStreamOpen(&S, nullptr, &M.wfx, &Faster.wfx, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
}

// Every capture thread has its own streams; the register of open streams is
// shared.
TEST(Acm, StreamsInSeveralThreads) {
  std::vector<std::thread> Threads;
  std::vector<std::vector<uint8_t>> Results(4);
  for (int I = 0; I < 4; ++I) {
    // Each thread writes only its own slot of Results, so the threads share no written data except
    // the manager's own state.
    Threads.emplace_back([I, &Results] {
      const WAVEFORMATEX In = PcmFormat(48000, 2), Out = PcmFormat(44100, 2);
      const std::vector<uint8_t> Tone = ToneBytes(In, 48000, 1000);
      for (int Round = 0; Round < 5; ++Round) {
        TStream T;
        // A failed open or prepare leaves the slot empty, which the checks after the join then
        // catch.
        if (T.Open(In, Out) != MMSYSERR_NOERROR || T.Prepare(19200, 17640) != MMSYSERR_NOERROR) return;
        std::vector<uint8_t> Got;
        for (size_t Pos = 0; Pos + 19200 <= Tone.size(); Pos += 19200)
          T.Convert(&Tone[Pos], 19200, (Pos ? 0 : ACM_STREAMCONVERTF_START) | ACM_STREAMCONVERTF_BLOCKALIGN, Got);
        // A null pointer with zero length sends END with no new input, since Convert skips the
        // copy for zero bytes.
        T.End(nullptr, 0, Got);
        Results[I] = Got;
      }
    });
  }
  for (auto& T : Threads) T.join();
  // Identical output across threads shows no stream took state from another.
  for (int I = 1; I < 4; ++I) EXPECT_EQ(Results[I], Results[0]);
  EXPECT_GT(Results[0].size(), 44100u * 4);
}

}  // namespace
