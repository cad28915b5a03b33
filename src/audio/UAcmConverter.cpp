// TAcmConverter: the stage that converts through the codec manager (rate and
// channel conversion of PCM, encoding to and decoding from codec formats), in
// fixed blocks of about a tenth of a second regrouped in a TPipe.
#include <algorithm>
#include <numeric>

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
