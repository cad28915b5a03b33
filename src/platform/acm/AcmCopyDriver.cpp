// A codec format to the very same format: the bytes pass unchanged. It lets a
// stage be opened between two equal MPEG layer-3 records, where nothing has to
// be converted; anything else between codec formats has no driver.
#include <algorithm>

#include "AcmDriver.h"

namespace vocatra::acm {
namespace {

size_t RecordSize(const WAVEFORMATEX& F) { return sizeof(WAVEFORMATEX) + F.cbSize; }

class TCopyStream final : public TDriverStream {
public:
  MMRESULT Size(uint32_t Input, uint32_t& Output, bool /*FromSource*/) const override {
    Output = Input;
    return MMSYSERR_NOERROR;
  }
  MMRESULT Convert(TConvertCall& Call) override {
    const uint32_t N = std::min(Call.SrcLength, Call.DstLength);
    if (N > 0) std::memcpy(Call.Dst, Call.Src, N);
    Call.SrcUsed = Call.DstUsed = N;
    return MMSYSERR_NOERROR;
  }
};

MMRESULT SuggestSame(const WAVEFORMATEX& Src, const WAVEFORMATEX& Wanted, uint32_t Flags, std::vector<uint8_t>& Out) {
  if ((Flags & ACM_FORMATSUGGESTF_NCHANNELS) && Wanted.nChannels != Src.nChannels) return ACMERR_NOTPOSSIBLE;
  if ((Flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && Wanted.nSamplesPerSec != Src.nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if ((Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && Wanted.wBitsPerSample != Src.wBitsPerSample)
    return ACMERR_NOTPOSSIBLE;
  const auto* P = reinterpret_cast<const uint8_t*>(&Src);
  Out.assign(P, P + RecordSize(Src));
  return MMSYSERR_NOERROR;
}

MMRESULT OpenSame(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool Query, std::unique_ptr<TDriverStream>& Stream) {
  if (RecordSize(Src) != RecordSize(Dst) || std::memcmp(&Src, &Dst, RecordSize(Src)) != 0) return ACMERR_NOTPOSSIBLE;
  if (!Query) Stream = std::make_unique<TCopyStream>();
  return MMSYSERR_NOERROR;
}

}  // namespace

const TDriver Mp3CopyDriver{WAVE_FORMAT_MPEGLAYER3, WAVE_FORMAT_MPEGLAYER3, SuggestSame, OpenSame};

}  // namespace vocatra::acm
