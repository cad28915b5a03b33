// TAcmConverter: the stage that converts through the codec manager (rate and
// channel conversion of PCM, encoding to and decoding from codec formats), in
// fixed blocks of about a tenth of a second regrouped in a TPipe.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>
#include <tuple>
#include <vector>

#include "UAudioConverter.h"

bool CheckAcmResult(MMRESULT Code, std::string& Text) {
  Text.clear();
  switch (Code) {
    case MMSYSERR_NOERROR: return true;
    case MMSYSERR_INVALHANDLE: Text = "The specified handle is invalid"; break;
    case MMSYSERR_NODRIVER: Text = "No device driver present"; break;
    case MMSYSERR_NOMEM: Text = "The system is unable to allocate resources"; break;
    case MMSYSERR_INVALFLAG: Text = "At least one flag is invalid"; break;
    case MMSYSERR_INVALPARAM: Text = "At least one parameter is invalid"; break;
    case ACMERR_NOTPOSSIBLE: Text = "The requested operation cannot be performed"; break;
    case ACMERR_BUSY: Text = "The stream header specified in pash is currently in use and cannot be reused"; break;
    case ACMERR_UNPREPARED: Text = "The stream header specified in pash is currently not prepared"; break;
    default: Text = "Unknown error"; break;
  }
  return false;
}

namespace {

bool IsPcm(const WAVEFORMATEX* F) { return F != nullptr && F->wFormatTag == WAVE_FORMAT_PCM; }

// The source block of a PCM input: a tenth of a second, in whole frames, so that
// no block ends inside a frame. Converting between two rates, the block is also
// a whole number of the shortest runs that give whole output frames (160 frames
// from 48000 Hz to 44100 Hz): then every block yields the same number of frames,
// exactly the destination block, and the stage never pads one with silence.
uint32_t PcmSourceBlock(const WAVEFORMATEX& In, const WAVEFORMATEX& Out, bool PcmToPcm) {
  const uint32_t Bytes = In.nAvgBytesPerSec / 10;
  if (In.nBlockAlign == 0) return Bytes;
  uint32_t Frames = Bytes / In.nBlockAlign;
  const uint32_t InRate = In.nSamplesPerSec, OutRate = Out.nSamplesPerSec;
  if (PcmToPcm && Frames > 0 && InRate > 0 && OutRate > 0 && InRate != OutRate) {
    const uint32_t Step = InRate / std::gcd(InRate, OutRate);
    Frames = std::max(Step, (Frames + Step / 2) / Step * Step);
  }
  return Frames * In.nBlockAlign;
}

}  // namespace

TAcmConverter::TAcmConverter() = default;

TAcmConverter::~TAcmConverter() { TAcmConverter::Finish(); }

bool TAcmConverter::Write(const void* Data, int32_t DataSize) {
  if (Data == nullptr || DataSize < 0) {
    LastError = "TAcmConverter.Write: Invalid params";
    Trace(LastError);
    return false;
  }
  if (DataSize == 0) {
    Trace("TAcmConverter.Write: DataSize = 0");
    return true;
  }
  if (!InFormat || !OutFormat) {
    LastError = "TAcmConverter.Write: Format is not set";
    Trace(LastError);
    return false;
  }
  if (Stream == nullptr && !SetupStream()) return false;
  if (!Pipe.Write(Data, DataSize)) {
    Trace("Pipe.Write ERROR");
    return false;
  }
  if (!Convert(false)) {
    Trace("Convert ERROR");
    return false;
  }
  return true;
}

bool TAcmConverter::SetupStream() {
  const bool BothPcm = IsPcm(InFormat.get()) && IsPcm(OutFormat.get());
  uint32_t Flags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
  if (BothPcm) Flags |= ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  MMRESULT R = acmFormatSuggest(nullptr, InFormat.get(), OutFormat.get(),
                                static_cast<uint32_t>(WaveFormatSize(OutFormat.get())), Flags);
  if (!CheckAcmResult(R, LastError)) {
    Trace("acmFormatSuggest ERROR: " + LastError);
    return false;
  }

  R = acmStreamOpen(&Stream, nullptr, InFormat.get(), OutFormat.get(), nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
  if (!CheckAcmResult(R, LastError)) {
    Stream = nullptr;
    Trace("acmStreamOpen ERROR: " + LastError);
    return false;
  }

  // From here on a failure leaves the stream open, with its header unprepared:
  // every Write then fails in the conversion until Finish closes the stream.
  // The buffers of an earlier set-up go first, so that such a failed Convert
  // never reads a new, larger block size into an old, smaller buffer.
  SrcBuffer.reset();
  DstBuffer.reset();
  if (IsPcm(InFormat.get())) {
    SrcSize = PcmSourceBlock(*InFormat, *OutFormat, BothPcm);
    R = acmStreamSize(Stream, SrcSize, &DstSize, ACM_STREAMSIZEF_SOURCE);
    if (!CheckAcmResult(R, LastError)) {
      Trace("acmStreamSize In ERROR: " + LastError);
      return false;
    }
  } else if (IsPcm(OutFormat.get())) {
    DstSize = OutFormat->nAvgBytesPerSec / 10;
    R = acmStreamSize(Stream, DstSize, &SrcSize, ACM_STREAMSIZEF_DESTINATION);
    if (!CheckAcmResult(R, LastError)) {
      Trace("acmStreamSize Out ERROR: " + LastError);
      return false;
    }
  } else {
    LastError = "TAcmConverter.Write: Both InFormat and OutFormat are not PCM";
    Trace(LastError);
    return false;
  }
  if (SrcSize == 0 || DstSize == 0) {
    LastError = "TAcmConverter.Write: Buffer size is zero";
    Trace(LastError);
    return false;
  }
  PcmToPcm = BothPcm;

  SrcBuffer = std::make_unique<uint8_t[]>(SrcSize);
  DstBuffer = std::make_unique<uint8_t[]>(DstSize);
  Header = ACMSTREAMHEADER{};
  Header.cbStruct = sizeof(ACMSTREAMHEADER);
  Header.pbSrc = SrcBuffer.get();
  Header.cbSrcLength = SrcSize;
  Header.pbDst = DstBuffer.get();
  Header.cbDstLength = DstSize;
  R = acmStreamPrepareHeader(Stream, &Header, 0);
  if (!CheckAcmResult(R, LastError)) {
    Trace("acmStreamPrepareHeader ERROR: " + LastError);
    return false;
  }
  FirstBlock = true;
  return true;
}

bool TAcmConverter::Convert(bool Flush) {
  while (int64_t{Pipe.Size()} >= int64_t{SrcSize} || Flush) {
    const int32_t A = Pipe.Read(SrcBuffer.get(), static_cast<int32_t>(SrcSize));
    const bool Whole = static_cast<uint32_t>(A) >= SrcSize;
    uint32_t Flags = Whole ? ACM_STREAMCONVERTF_BLOCKALIGN : ACM_STREAMCONVERTF_END;
    if (FirstBlock) {
      Flags |= ACM_STREAMCONVERTF_START;
      FirstBlock = false;
    }
    Header.cbSrcLength = static_cast<uint32_t>(A);
    if (!CheckAcmResult(acmStreamConvert(Stream, &Header, Flags), LastError)) return false;

    if (PcmToPcm && Whole && Header.cbSrcLengthUsed == Header.cbSrcLength &&
        Header.cbDstLengthUsed < Header.cbDstLength) {
      std::fill(DstBuffer.get() + Header.cbDstLengthUsed, DstBuffer.get() + Header.cbDstLength, uint8_t{0});
      Header.cbDstLengthUsed = Header.cbDstLength;
    }
    for (;;) {
      if (Next != nullptr && !Next->Write(DstBuffer.get(), static_cast<int32_t>(Header.cbDstLengthUsed))) {
        LastError = "TAcmConverter.Convert: Next.Write error";
        Trace(LastError);
        return false;
      }
      // The end block drains the codec. One that holds more than a destination
      // buffer at the end (the resampler's tail behind its leading silence, the
      // encoder's last frames) gives the rest to further empty end blocks.
      if (Whole || Header.cbDstLengthUsed < Header.cbDstLength) break;
      Header.cbSrcLength = 0;
      if (!CheckAcmResult(acmStreamConvert(Stream, &Header, ACM_STREAMCONVERTF_END), LastError)) return false;
    }
    if (!Whole) return true;
  }
  return true;
}

bool TAcmConverter::Finish() {
  Trace("TAcmConverter.Finish");
  if (Stream != nullptr) {
    Convert(true);
    // A header is unprepared with the lengths it was prepared with.
    Header.cbSrcLength = SrcSize;
    Header.cbDstLength = DstSize;
    acmStreamUnprepareHeader(Stream, &Header, 0);
    Header = ACMSTREAMHEADER{};
    acmStreamClose(Stream, 0);
    Stream = nullptr;
  }
  const bool Result = TBaseAudioConverter::Finish();
  Pipe.Clear();
  return Result;
}

// An impulse 50 ms into 200 ms of silence, converted in one go: the output's
// peak lies the lead-in behind where the ratio puts the impulse. Kept per
// pair of formats for the life of the process.
uint32_t TAcmConverter::LeadInFrames(const WAVEFORMATEX& In, const WAVEFORMATEX& Out) {
  if (!IsPcm(&In) || !IsPcm(&Out) || In.wBitsPerSample != 16 || Out.wBitsPerSample != 16 || In.nChannels == 0 ||
      Out.nChannels == 0 || In.nSamplesPerSec == 0 || Out.nSamplesPerSec == 0 ||
      In.nSamplesPerSec == Out.nSamplesPerSec)
    return 0;
  static std::mutex Lock;
  static std::map<std::tuple<uint32_t, uint32_t, uint16_t, uint16_t>, uint32_t> Known;
  const auto Key = std::make_tuple(In.nSamplesPerSec, Out.nSamplesPerSec, In.nChannels, Out.nChannels);
  std::lock_guard<std::mutex> Guard(Lock);
  if (auto It = Known.find(Key); It != Known.end()) return It->second;

  const WAVEFORMATEX Src = PcmRecord(In.nSamplesPerSec, In.nChannels, 16);
  const WAVEFORMATEX Dst = PcmRecord(Out.nSamplesPerSec, Out.nChannels, 16);
  HACMSTREAM Stream = nullptr;
  if (acmStreamOpen(&Stream, nullptr, &Src, &Dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
    return 0;
  const uint32_t InFrames = In.nSamplesPerSec / 5, At = In.nSamplesPerSec / 20;
  std::vector<int16_t> Source(size_t(InFrames) * Src.nChannels, 0);
  for (uint16_t C = 0; C < Src.nChannels; ++C) Source[size_t(At) * Src.nChannels + C] = 16384;
  uint32_t DstBytes = 0;
  acmStreamSize(Stream, uint32_t(Source.size() * 2), &DstBytes, ACM_STREAMSIZEF_SOURCE);
  DstBytes = std::max<uint32_t>(DstBytes, Dst.nBlockAlign) * 2;
  std::vector<uint8_t> Buffer(DstBytes);
  ACMSTREAMHEADER H{};
  H.cbStruct = sizeof H;
  H.pbSrc = reinterpret_cast<uint8_t*>(Source.data());
  H.cbSrcLength = uint32_t(Source.size() * 2);
  H.pbDst = Buffer.data();
  H.cbDstLength = DstBytes;
  std::vector<int16_t> Got;  // channel 0 of the output
  auto Collect = [&] {
    const auto* P = reinterpret_cast<const int16_t*>(Buffer.data());
    for (uint32_t F = 0; F < H.cbDstLengthUsed / Dst.nBlockAlign; ++F) Got.push_back(P[size_t(F) * Dst.nChannels]);
  };
  bool Ok = acmStreamPrepareHeader(Stream, &H, 0) == MMSYSERR_NOERROR &&
            acmStreamConvert(Stream, &H, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN) == MMSYSERR_NOERROR;
  if (Ok) Collect();
  // The end blocks drain what the resampler still holds.
  H.cbSrcLength = 0;
  while (Ok) {
    Ok = acmStreamConvert(Stream, &H, ACM_STREAMCONVERTF_END) == MMSYSERR_NOERROR;
    if (Ok) Collect();
    if (H.cbDstLengthUsed < H.cbDstLength) break;
  }
  H.cbSrcLength = uint32_t(Source.size() * 2);
  acmStreamUnprepareHeader(Stream, &H, 0);
  acmStreamClose(Stream, 0);
  if (!Ok || Got.size() < 3) return 0;

  size_t Peak = 1;
  for (size_t I = 1; I + 1 < Got.size(); ++I)
    if (std::abs(Got[I]) > std::abs(Got[Peak])) Peak = I;
  // Where between its neighbours the peak lies (a parabola through three).
  const double A = Got[Peak - 1], B = Got[Peak], C = Got[Peak + 1];
  const double Den = A - 2 * B + C;
  const double Where = double(Peak) + (Den != 0.0 ? 0.5 * (A - C) / Den : 0.0);
  const double Due = double(At) * Out.nSamplesPerSec / In.nSamplesPerSec;
  const uint32_t Lead = static_cast<uint32_t>(std::max(0L, std::lround(Where - Due)));
  Known.emplace(Key, Lead);
  return Lead;
}
