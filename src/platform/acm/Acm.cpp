// The codec manager's calls: argument checks, the driver table, the register of
// open streams and the prepared state of stream headers. The conversions
// themselves are the drivers' business.
#include "Acm.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "AcmDriver.h"

using vocatra::acm::TConvertCall;
using vocatra::acm::TDriver;
using vocatra::acm::TDriverStream;

// What an HACMSTREAM points to: it owns the one driver stream, which is freed with it in
// acmStreamClose.
struct TAcmStream {
  std::unique_ptr<TDriverStream> Driver;
};

namespace {

// Each driver converts one source tag into one destination tag; FindDriver returns the first match
// in this order.
const TDriver* const Drivers[] = {
    &vocatra::acm::PcmDriver,
    &vocatra::acm::Mp3EncoderDriver,
    &vocatra::acm::Mp3DecoderDriver,
    &vocatra::acm::Mp3CopyDriver,
};

// Null when no driver has that pair of tags; the callers answer that with MMSYSERR_NODRIVER.
const TDriver* FindDriver(uint16_t SrcTag, uint16_t DstTag) {
  for (const TDriver* D : Drivers)
    if (D->SrcTag == SrcTag && D->DstTag == DstTag) return D;
  return nullptr;
}

// Handles are checked against the streams that are open, so that a stale or
// foreign handle is refused with MMSYSERR_INVALHANDLE rather than followed.
std::mutex RegisterLock;
// Holds every stream that acmStreamOpen handed out and acmStreamClose has not yet taken back;
// RegisterLock guards it.
std::unordered_set<const TAcmStream*> OpenStreams;

// Null is never open. The lock is held only for the lookup, not during the driver call that
// follows it.
bool IsOpen(const TAcmStream* Stream) {
  if (Stream == nullptr) return false;
  std::lock_guard<std::mutex> Guard(RegisterLock);
  return OpenStreams.count(Stream) != 0;
}

// The prepared state lives in the header's reserved words: a mark, the lengths
// it was prepared with (the most a conversion may use, and what unpreparing
// expects back) and the stream it belongs to.
constexpr uint32_t PreparedMark = 0x56505250;  // "PRPV"
// Indexes into dwReservedDriver: the mark, the two prepared lengths, and the stream pointer split
// across two 32-bit words.
enum { ResMark, ResSrcLength, ResDstLength, ResStreamLow, ResStreamHigh };

// The pointer is split into two words so it fits on 64-bit builds; on 32-bit builds the high word
// is 0.
void StoreStream(ACMSTREAMHEADER& H, const TAcmStream* Stream) {
  const uint64_t P = reinterpret_cast<uintptr_t>(Stream);
  H.dwReservedDriver[ResStreamLow] = static_cast<uint32_t>(P);
  H.dwReservedDriver[ResStreamHigh] = static_cast<uint32_t>(P >> 32);
}

// A header counts as prepared for this stream only when the status flag, the mark and both pointer
// words all agree. A header prepared for another stream, or one whose flag was cleared, does not
// count.
bool IsPreparedFor(const ACMSTREAMHEADER& H, const TAcmStream* Stream) {
  const uint64_t P = reinterpret_cast<uintptr_t>(Stream);
  return (H.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) != 0 && H.dwReservedDriver[ResMark] == PreparedMark &&
         H.dwReservedDriver[ResStreamLow] == static_cast<uint32_t>(P) &&
         H.dwReservedDriver[ResStreamHigh] == static_cast<uint32_t>(P >> 32);
}

}  // namespace

MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst, uint32_t cbwfxDst,
                          uint32_t fdwSuggest) {
  constexpr uint32_t Known = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                             ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  // Only a null driver handle is accepted: the driver is chosen here from the tags.
  if (had != nullptr) return MMSYSERR_INVALHANDLE;
  if ((fdwSuggest & ~Known) != 0) return MMSYSERR_INVALFLAG;
  if (pwfxSrc == nullptr || pwfxDst == nullptr || cbwfxDst < sizeof(WAVEFORMATEX)) return MMSYSERR_INVALPARAM;

  // The destination record is both the request and the answer: read it first.
  WAVEFORMATEX Wanted;
  std::memcpy(&Wanted, pwfxDst, sizeof Wanted);
  // Without a wanted tag the suggestion is PCM, whatever the source.
  const uint16_t DstTag = (fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) ? Wanted.wFormatTag : WAVE_FORMAT_PCM;
  // For example, an MPEG layer-3 source asked without the tag flag looks for a 0x0055-to-PCM
  // driver.
  const TDriver* Driver = FindDriver(pwfxSrc->wFormatTag, DstTag);
  if (Driver == nullptr) return MMSYSERR_NODRIVER;

  std::vector<uint8_t> Out;
  const MMRESULT R = Driver->Suggest(*pwfxSrc, Wanted, fdwSuggest, Out);
  if (R != MMSYSERR_NOERROR) return R;
  // The driver builds its whole record in Out; a record larger than the caller's buffer is
  // refused, and pwfxDst is left untouched.
  if (Out.size() > cbwfxDst) return MMSYSERR_INVALPARAM;
  std::memcpy(pwfxDst, Out.data(), Out.size());
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       void* pwfltr, uintptr_t /*dwCallback*/, uintptr_t /*dwInstance*/, uint32_t fdwOpen) {
  constexpr uint32_t Known = ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME;
  const bool Query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
  // Clearing the handle first means it stays null after any failure and after a query.
  if (phas != nullptr) *phas = nullptr;
  if (had != nullptr) return MMSYSERR_INVALHANDLE;
  if ((fdwOpen & ~Known) != 0) return MMSYSERR_INVALFLAG;
  if (pwfxSrc == nullptr || pwfxDst == nullptr || (phas == nullptr && !Query)) return MMSYSERR_INVALPARAM;
  if (pwfltr != nullptr) return ACMERR_NOTPOSSIBLE;  // no driver filters

  const TDriver* Driver = FindDriver(pwfxSrc->wFormatTag, pwfxDst->wFormatTag);
  if (Driver == nullptr) return MMSYSERR_NODRIVER;

  auto Stream = std::make_unique<TAcmStream>();
  const MMRESULT R = Driver->Open(*pwfxSrc, *pwfxDst, Query, Stream->Driver);
  // A query answers with the driver's verdict, and Stream is freed on return; a real open for
  // which the driver gave no stream is reported as out of memory.
  if (R != MMSYSERR_NOERROR || Query) return R;
  if (!Stream->Driver) return MMSYSERR_NOMEM;

  // The stream is registered before the handle is handed out, so the caller's first call with it
  // passes IsOpen.
  std::lock_guard<std::mutex> Guard(RegisterLock);
  OpenStreams.insert(Stream.get());
  *phas = Stream.release();
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes, uint32_t fdwSize) {
  if (!IsOpen(has)) return MMSYSERR_INVALHANDLE;
  if ((fdwSize & ~ACM_STREAMSIZEF_DESTINATION) != 0) return MMSYSERR_INVALFLAG;
  if (pdwOutputBytes == nullptr) return MMSYSERR_INVALPARAM;
  uint32_t Output = 0;
  // The last argument is true when ACM_STREAMSIZEF_DESTINATION is absent, meaning cbInput counts
  // source bytes; *pdwOutputBytes is written only on success.
  const MMRESULT R = has->Driver->Size(cbInput, Output, (fdwSize & ACM_STREAMSIZEF_DESTINATION) == 0);
  if (R == MMSYSERR_NOERROR) *pdwOutputBytes = Output;
  return R;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwPrepare) {
  if (!IsOpen(has)) return MMSYSERR_INVALHANDLE;
  if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
  if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER) || pash->pbSrc == nullptr ||
      pash->pbDst == nullptr)
    return MMSYSERR_INVALPARAM;
  // Preparing again for the same stream is ACMERR_BUSY. A header marked for another stream is
  // simply overwritten.
  if (IsPreparedFor(*pash, has)) return ACMERR_BUSY;
  pash->dwReservedDriver[ResMark] = PreparedMark;
  // The lengths in the header now become the most a conversion may use, and the lengths that
  // unpreparing expects back.
  pash->dwReservedDriver[ResSrcLength] = pash->cbSrcLength;
  pash->dwReservedDriver[ResDstLength] = pash->cbDstLength;
  StoreStream(*pash, has);
  // The status is replaced rather than OR'd, so a DONE flag left from earlier is cleared.
  pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwConvert) {
  constexpr uint32_t Known = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
  if (!IsOpen(has)) return MMSYSERR_INVALHANDLE;
  if ((fdwConvert & ~Known) != 0) return MMSYSERR_INVALFLAG;
  if (pash == nullptr) return MMSYSERR_INVALPARAM;
  // An unprepared header is that before anything else, whatever it holds.
  if (!IsPreparedFor(*pash, has)) return ACMERR_UNPREPARED;
  // Smaller lengths than the prepared ones are allowed, larger ones are not: a header prepared
  // with 4096 source bytes accepts a call with 1024 and refuses one with 8192.
  if (pash->cbStruct < sizeof(ACMSTREAMHEADER) || pash->cbSrcLength > pash->dwReservedDriver[ResSrcLength] ||
      pash->cbDstLength > pash->dwReservedDriver[ResDstLength])
    return MMSYSERR_INVALPARAM;

  // DONE is cleared before the driver runs and set afterwards, whatever the driver returns; both
  // used counts are 0 when it fails.
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  TConvertCall Call;
  Call.Src = pash->pbSrc;
  Call.SrcLength = pash->cbSrcLength;
  Call.Dst = pash->pbDst;
  Call.DstLength = pash->cbDstLength;
  Call.Flags = fdwConvert;
  const MMRESULT R = has->Driver->Convert(Call);
  pash->cbSrcLengthUsed = R == MMSYSERR_NOERROR ? Call.SrcUsed : 0;
  pash->cbDstLengthUsed = R == MMSYSERR_NOERROR ? Call.DstUsed : 0;
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return R;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwUnprepare) {
  if (!IsOpen(has)) return MMSYSERR_INVALHANDLE;
  if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
  if (pash == nullptr) return MMSYSERR_INVALPARAM;
  if (!IsPreparedFor(*pash, has)) return ACMERR_UNPREPARED;
  // A header is given back with the lengths it was prepared with.
  if (pash->cbSrcLength != pash->dwReservedDriver[ResSrcLength] ||
      pash->cbDstLength != pash->dwReservedDriver[ResDstLength])
    return MMSYSERR_INVALPARAM;
  // Zeroing the reserved words removes the mark and the stream, so every stream then sees the
  // header as unprepared.
  std::memset(pash->dwReservedDriver, 0, sizeof pash->dwReservedDriver);
  pash->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose) {
  // A wrong flag on an open stream answers INVALFLAG and leaves the stream open.
  if (fdwClose != 0) return IsOpen(has) ? MMSYSERR_INVALFLAG : MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> Guard(RegisterLock);
    // The handle is erased under the lock before the delete, so a second close of the same handle
    // finds nothing and answers INVALHANDLE rather than freeing it again.
    if (has == nullptr || OpenStreams.erase(has) == 0) return MMSYSERR_INVALHANDLE;
  }
  // Deleting the stream also frees its driver stream through the unique_ptr.
  delete has;
  return MMSYSERR_NOERROR;
}
