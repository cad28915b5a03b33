// PCM to PCM: any rate to any rate through libsoxr (high quality, 16-bit I/O),
// mono to more channels and more channels to fewer, 8 and 16 bits.
//
// Exactness is what matters here: a recording passes through this driver in
// tenth-of-a-second blocks, and the stage pads every block that comes back
// short with zero bytes. So a block converted with BLOCKALIGN yields exactly
// the frames that the rate ratio allows so far: after it, the frames handed out
// since START equal floor(frames taken × out rate ÷ in rate). The resampler
// cannot keep that pace on its own, since it holds back output until its filter
// has seen enough input; the stream therefore starts with a fixed run of
// silence long enough to cover the most the resampler ever holds back, and the
// held-back tail comes out with END.
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "AcmDriver.h"

namespace vocatra::acm {

std::atomic<uint64_t> PcmPaddedFrames{0};

namespace {
std::mutex ResamplerLifeLock;
}  // namespace

void DeleteResampler(soxr_t S) {
  std::lock_guard<std::mutex> Guard(ResamplerLifeLock);
  soxr_delete(S);
}

soxr_t CreateResampler(uint32_t InRate, uint32_t OutRate, unsigned Channels) {
  std::lock_guard<std::mutex> Guard(ResamplerLifeLock);
  soxr_io_spec_t Io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  // Plain rounding: the input is already 16-bit, and the same input must give
  // the same output in every stream.
  Io.flags = SOXR_NO_DITHER;
  const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t Error = nullptr;
  soxr_t S = soxr_create(InRate, OutRate, Channels, &Error, &Io, &Quality, nullptr);
  if (Error != nullptr && S != nullptr) {
    soxr_delete(S);  // under the lock already
    S = nullptr;
  }
  return S;
}

namespace {

constexpr uint16_t MaxChannels = 8;
constexpr uint32_t MaxRate = 1536000;

struct TPcmLayout {
  uint32_t Rate = 0;
  uint16_t Channels = 0;
  uint16_t Bits = 0;
  uint16_t Align = 0;
};

bool ReadPcm(const WAVEFORMATEX& F, TPcmLayout& P) {
  if (F.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (F.nChannels < 1 || F.nChannels > MaxChannels) return false;
  if (F.wBitsPerSample != 8 && F.wBitsPerSample != 16) return false;
  if (F.nSamplesPerSec < 1 || F.nSamplesPerSec > MaxRate) return false;
  if (F.nBlockAlign != F.nChannels * F.wBitsPerSample / 8) return false;
  P.Rate = F.nSamplesPerSec;
  P.Channels = F.nChannels;
  P.Bits = F.wBitsPerSample;
  P.Align = F.nBlockAlign;
  return true;
}

// Same count; one into many (copies); many into one (mean); many into fewer
// (the first ones). Fewer into more, beyond one, has no sensible meaning.
bool CanMapChannels(uint16_t In, uint16_t Out) { return In == Out || In == 1 || Out == 1 || Out < In; }


// The most output frames the resampler holds back behind floor(in × ratio),
// found by running it on silence: the shortfall is a saw tooth that depends
// only on how much input has gone in, so ten seconds of input fed in small
// pieces meet its highest teeth. Margins cover the piece size and peaks of
// later periods. Kept per rate pair for the life of the process.
uint32_t ResamplerLatency(uint32_t InRate, uint32_t OutRate) {
  static std::mutex Lock;
  static std::map<std::pair<uint32_t, uint32_t>, uint32_t> Known;
  std::lock_guard<std::mutex> Guard(Lock);
  const auto Key = std::make_pair(InRate, OutRate);
  if (auto It = Known.find(Key); It != Known.end()) return It->second;

  soxr_t S = CreateResampler(InRate, OutRate, 1);
  if (S == nullptr) return 0;
  constexpr size_t Piece = 64;
  const uint64_t Total = uint64_t{InRate} * 10;
  std::vector<int16_t> In(Piece, 0);
  std::vector<int16_t> Out(Piece * (OutRate / InRate + 1) + 65536);
  uint64_t Fed = 0, Got = 0, Worst = 0;
  while (Fed < Total) {
    size_t IDone = 0, ODone = 0;
    soxr_process(S, In.data(), Piece, &IDone, Out.data(), Out.size(), &ODone);
    Fed += IDone;
    Got += ODone;
    const uint64_t Due = Fed * OutRate / InRate;
    if (Due > Got) Worst = std::max(Worst, Due - Got);
    if (IDone == 0 && ODone == 0) break;
  }
  DeleteResampler(S);
  const uint64_t PieceOut = (Piece * uint64_t{OutRate} + InRate - 1) / InRate;
  const uint32_t Latency = static_cast<uint32_t>(Worst + Worst / 16 + PieceOut + 1);
  Known.emplace(Key, Latency);
  return Latency;
}

inline int16_t Sample16(const uint8_t* P, uint16_t Bits) {
  if (Bits == 8) return static_cast<int16_t>((static_cast<int>(*P) - 128) * 256);
  return static_cast<int16_t>(static_cast<uint16_t>(P[0] | (P[1] << 8)));
}

inline void Store(uint8_t* P, int16_t S, uint16_t Bits) {
  if (Bits == 8) {
    const int U = (static_cast<int>(S) + 32768 + 128) >> 8;
    *P = static_cast<uint8_t>(U > 255 ? 255 : U);
  } else {
    const uint16_t U = static_cast<uint16_t>(S);
    P[0] = static_cast<uint8_t>(U);
    P[1] = static_cast<uint8_t>(U >> 8);
  }
}

class TPcmStream final : public TDriverStream {
public:
  TPcmStream(const TPcmLayout& In, const TPcmLayout& Out) : FIn(In), FOut(Out) {
    FMid = std::min(In.Channels, Out.Channels);
    FIdentity = In.Rate == Out.Rate && In.Channels == Out.Channels && In.Bits == Out.Bits;
  }
  ~TPcmStream() override {
    if (FSoxr != nullptr) DeleteResampler(FSoxr);
  }

  bool Init() {
    if (FIdentity || FIn.Rate == FOut.Rate) return true;
    FSoxr = CreateResampler(FIn.Rate, FOut.Rate, FMid);
    if (FSoxr == nullptr) return false;
    FLatency = ResamplerLatency(FIn.Rate, FOut.Rate);
    Restart();
    return true;
  }

  MMRESULT Size(uint32_t Input, uint32_t& Output, bool FromSource) const override {
    if (FIdentity) {
      Output = Input;
      return MMSYSERR_NOERROR;
    }
    uint64_t Bytes;
    if (FromSource) {
      const uint64_t InFrames = Input / FIn.Align;
      Bytes = (InFrames * FOut.Rate + FIn.Rate - 1) / FIn.Rate * FOut.Align;
    } else {
      const uint64_t OutFrames = Input / FOut.Align;
      Bytes = OutFrames * FIn.Rate / FOut.Rate * FIn.Align;
    }
    return SizeAnswer(Bytes, Output);
  }

  MMRESULT Convert(TConvertCall& Call) override {
    const bool End = (Call.Flags & ACM_STREAMCONVERTF_END) != 0;
    if (FIdentity) {
      const uint32_t N = std::min(Call.SrcLength, Call.DstLength);
      if (N > 0) std::memcpy(Call.Dst, Call.Src, N);
      Call.SrcUsed = Call.DstUsed = N;
      return MMSYSERR_NOERROR;
    }
    // START begins a new stream; so does data after the end of the last one.
    if ((Call.Flags & ACM_STREAMCONVERTF_START) != 0 || ContinuesAfterEnd(Call, FEnded)) Restart();

    if (!Take(Call.Src, Call.SrcLength)) return ACMERR_NOTPOSSIBLE;
    Call.SrcUsed = Call.SrcLength;
    if (End) {
      FCarry = 0;  // a trailing partial frame is no sample
      if (FSoxr != nullptr && !FEnded && !Drain()) return ACMERR_NOTPOSSIBLE;
      FEnded = true;
    }

    const uint64_t Room = Call.DstLength / FOut.Align;
    const uint64_t Held = FQueue.Size() / FMid;
    uint64_t N;
    if (End) {
      N = std::min(Held, Room);
    } else {
      const uint64_t Due = FInFrames * FOut.Rate / FIn.Rate;
      N = std::min(Due > FOutFrames ? Due - FOutFrames : 0, Room);
      if (N > Held) {
        if ((Call.Flags & ACM_STREAMCONVERTF_BLOCKALIGN) != 0) {
          // Only if the resampler ever held back more than its measured most.
          PcmPaddedFrames += N - Held;
          FQueue.AppendZeros((N - Held) * FMid);
        } else {
          N = Held;
        }
      }
    }
    Emit(Call.Dst, static_cast<size_t>(N));
    FOutFrames += N;
    Call.DstUsed = static_cast<uint32_t>(N * FOut.Align);
    return MMSYSERR_NOERROR;
  }

private:
  void Restart() {
    if (FSoxr != nullptr) soxr_clear(FSoxr);
    FQueue.Clear();
    FQueue.AppendZeros(size_t{FLatency} * FMid);
    FInFrames = FOutFrames = 0;
    FCarry = 0;
    FEnded = false;
  }

  // Turns Count frames of input into FMid-channel 16-bit frames.
  void Decode(const uint8_t* Src, size_t Count, int16_t* Dst) const {
    const uint16_t Ch = FIn.Channels, Bits = FIn.Bits, Bytes = Bits / 8;
    for (size_t F = 0; F < Count; ++F, Src += FIn.Align) {
      if (FMid == 1 && Ch > 1) {
        int32_t Sum = 0;
        for (uint16_t C = 0; C < Ch; ++C) Sum += Sample16(Src + C * Bytes, Bits);
        // Mean rounded to nearest, halves away from zero.
        *Dst++ = static_cast<int16_t>((Sum + (Sum >= 0 ? Ch / 2 : -(Ch / 2))) / Ch);
      } else {
        for (uint16_t C = 0; C < FMid; ++C) *Dst++ = Sample16(Src + C * Bytes, Bits);
      }
    }
  }

  // Frames of FMid channels from the queue into the destination layout.
  void Emit(uint8_t* Dst, size_t Count) {
    const int16_t* Src = FQueue.Front();
    if (FOut.Bits == 16 && FOut.Channels == FMid) {
      std::memcpy(Dst, Src, Count * FOut.Align);
    } else {
      const uint16_t Bytes = FOut.Bits / 8;
      for (size_t F = 0; F < Count; ++F, Dst += FOut.Align) {
        if (FMid == 1) {
          for (uint16_t C = 0; C < FOut.Channels; ++C) Store(Dst + C * Bytes, Src[F], FOut.Bits);
        } else {
          for (uint16_t C = 0; C < FMid; ++C) Store(Dst + C * Bytes, Src[F * FMid + C], FOut.Bits);
        }
      }
    }
    FQueue.Drop(Count * FMid);
  }

  // Takes the source bytes: whole frames go on, a trailing partial frame waits
  // for the rest of its bytes in the next call.
  bool Take(const uint8_t* Src, uint32_t Length) {
    if (FCarry > 0 && Length > 0) {
      const uint32_t Need = std::min<uint32_t>(FIn.Align - FCarry, Length);
      std::memcpy(FCarryBytes + FCarry, Src, Need);
      FCarry += Need;
      Src += Need;
      Length -= Need;
      if (FCarry < FIn.Align) return true;
      FCarry = 0;
      if (!Feed(FCarryBytes, 1)) return false;
    }
    const size_t Frames = Length / FIn.Align;
    const uint32_t Rest = Length - static_cast<uint32_t>(Frames * FIn.Align);
    if (Frames > 0 && !Feed(Src, Frames)) return false;
    std::memcpy(FCarryBytes, Src + Frames * FIn.Align, Rest);
    FCarry = Rest;
    return true;
  }

  bool Feed(const uint8_t* Src, size_t Frames) {
    FInFrames += Frames;
    const int16_t* Mid;
    if (FIn.Bits == 16 && FIn.Channels == FMid && FSoxr != nullptr &&
        reinterpret_cast<uintptr_t>(Src) % alignof(int16_t) == 0) {
      Mid = reinterpret_cast<const int16_t*>(Src);  // what the resampler takes as it is
    } else if (FSoxr == nullptr) {
      Decode(Src, Frames, FQueue.Reserve(Frames * FMid));
      FQueue.Commit(Frames * FMid);
      return true;
    } else {
      if (FScratch.size() < Frames * FMid) FScratch.resize(Frames * FMid);
      Decode(Src, Frames, FScratch.data());
      Mid = FScratch.data();
    }
    size_t Left = Frames;
    for (;;) {
      const size_t Room = Left * FOut.Rate / FIn.Rate + 1024;
      size_t IDone = 0, ODone = 0;
      const soxr_error_t E = soxr_process(FSoxr, Mid, Left, &IDone, FQueue.Reserve(Room * FMid), Room, &ODone);
      FQueue.Commit(ODone * FMid);
      if (E != nullptr) return false;
      Mid += IDone * FMid;
      Left -= IDone;
      if (Left == 0 && ODone < Room) return true;
    }
  }

  bool Drain() {
    for (;;) {
      const size_t Room = 4096;
      size_t ODone = 0;
      const soxr_error_t E = soxr_process(FSoxr, nullptr, 0, nullptr, FQueue.Reserve(Room * FMid), Room, &ODone);
      FQueue.Commit(ODone * FMid);
      if (E != nullptr) return false;
      if (ODone == 0) return true;
    }
  }

  TPcmLayout FIn, FOut;
  uint16_t FMid = 1;            // channels between the two layouts
  bool FIdentity = false;
  soxr_t FSoxr = nullptr;       // none when the rates are equal
  uint32_t FLatency = 0;        // output frames of leading silence
  TQueue<int16_t> FQueue;       // converted frames not yet handed out
  std::vector<int16_t> FScratch;
  uint64_t FInFrames = 0;       // since START
  uint64_t FOutFrames = 0;
  uint8_t FCarryBytes[MaxChannels * 2] = {};
  uint32_t FCarry = 0;
  bool FEnded = false;
};

MMRESULT SuggestPcm(const WAVEFORMATEX& Src, const WAVEFORMATEX& Wanted, uint32_t Flags, std::vector<uint8_t>& Out) {
  TPcmLayout In;
  if (!ReadPcm(Src, In)) return ACMERR_NOTPOSSIBLE;
  const uint16_t Channels = (Flags & ACM_FORMATSUGGESTF_NCHANNELS) ? Wanted.nChannels : In.Channels;
  const uint32_t Rate = (Flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? Wanted.nSamplesPerSec : In.Rate;
  const uint16_t Bits = (Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? Wanted.wBitsPerSample : In.Bits;
  const WAVEFORMATEX F = PcmRecord(Rate, Channels, Bits);
  TPcmLayout O;
  if (!ReadPcm(F, O) || !CanMapChannels(In.Channels, O.Channels)) return ACMERR_NOTPOSSIBLE;
  PutRecord(F, Out);
  return MMSYSERR_NOERROR;
}

MMRESULT OpenPcm(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool Query,
                 std::unique_ptr<TDriverStream>& Stream) {
  TPcmLayout In, Out;
  if (!ReadPcm(Src, In) || !ReadPcm(Dst, Out) || !CanMapChannels(In.Channels, Out.Channels))
    return ACMERR_NOTPOSSIBLE;
  if (Query) return MMSYSERR_NOERROR;
  return OpenInitialised(std::make_unique<TPcmStream>(In, Out), ACMERR_NOTPOSSIBLE, Stream);
}

}  // namespace

const TDriver PcmDriver{WAVE_FORMAT_PCM, WAVE_FORMAT_PCM, SuggestPcm, OpenPcm};

}  // namespace vocatra::acm
