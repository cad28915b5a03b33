#include "UPlayer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "PlaybackOutput.h"
#include "UPlayerSource.h"
#include "os/USystem.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t MixBlock = 441;      // frames added up at a time: 10 ms
constexpr size_t DecodePiece = 4096;  // frames decoded at a time
constexpr size_t DecodeAhead = 8192;  // frames a playing player keeps decoded: about 190 ms

uint64_t MsToFrames(int64_t Ms) {
  return Ms <= 0 ? 0 : (static_cast<uint64_t>(Ms) * PlaybackRate + 500) / 1000;
}

int64_t FramesToMs(uint64_t Frames) { return static_cast<int64_t>((Frames * 1000 + PlaybackRate / 2) / PlaybackRate); }

}  // namespace

// One player as the mixer knows it. Every field is used under the mixer's lock.
struct TPlayerVoice {
  // Frames [Pos, Pos + Frames) of the file went out as frames [Global,
  // Global + Frames) of the output.
  struct TSegment {
    uint64_t Global;
    uint64_t Pos;
    uint64_t Frames;
  };

  std::shared_ptr<IPlayerSource> Source;  // null while not open
  uint64_t Length = 0;                    // frames
  bool Playing = false;
  uint64_t StopPos = 0;  // the position while not playing

  // The current run (from a Play to its stop). Run counts runs, so that a
  // decode that finishes after its run ended is thrown away.
  uint64_t Run = 0;
  uint64_t StartPos = 0;      // where the run began
  uint64_t MixPos = 0;        // the next frame to add up
  std::vector<int16_t> Ahead;  // decoded frames from MixPos on (less AheadHead)
  size_t AheadHead = 0;
  std::deque<TSegment> Mixed;  // what went out, as far as it matters to the position
  bool EndMixed = false;       // the last frame went out ...
  uint64_t EndGlobal = 0;      // ... before this output frame
  bool Decoding = false;       // the mixer reads its source outside the lock

  size_t Available() const { return Ahead.size() / 2 - AheadHead; }

  void NewRun(uint64_t Start) {
    ++Run;
    StartPos = MixPos = Start;
    Ahead.clear();
    AheadHead = 0;
    Mixed.clear();
    EndMixed = false;
  }
};

namespace {

class TMixer {
public:
  static TMixer& Instance() {
    static TMixer Mixer;
    return Mixer;
  }

  ~TMixer() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FQuit = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void Add(const std::shared_ptr<TPlayerVoice>& V) {
    std::lock_guard<std::mutex> Guard(FLock);
    FVoices.push_back(V);
  }

  void Remove(const std::shared_ptr<TPlayerVoice>& V) {
    std::shared_ptr<IPlayerSource> Gone;
    {
      std::unique_lock<std::mutex> Lock(FLock);
      Gone = DetachLocked(*V, Lock);
      FVoices.erase(std::remove(FVoices.begin(), FVoices.end(), V), FVoices.end());
    }
    FWake.notify_all();
  }

  void Attach(TPlayerVoice& V, std::shared_ptr<IPlayerSource> Source) {
    std::lock_guard<std::mutex> Guard(FLock);
    V.Length = Source->Frames();
    V.Source = std::move(Source);
    V.Playing = false;
    V.StopPos = 0;
    V.NewRun(0);
  }

  // The source comes back to be released outside the lock.
  std::shared_ptr<IPlayerSource> Detach(TPlayerVoice& V) {
    std::shared_ptr<IPlayerSource> Gone;
    {
      std::unique_lock<std::mutex> Lock(FLock);
      Gone = DetachLocked(V, Lock);
    }
    FWake.notify_all();
    return Gone;
  }

  void Play(TPlayerVoice& V) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (!V.Source || V.Playing) return;
      V.NewRun(V.StopPos >= V.Length ? 0 : V.StopPos);
      V.Playing = true;
      if (V.StartPos >= V.Length) {
        // Nothing to play (an empty file): it has ended as soon as all that
        // went out before it has been heard.
        V.EndMixed = true;
        V.EndGlobal = FMixed;
      }
    }
    FWake.notify_all();
  }

  void Stop(TPlayerVoice& V) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      StopLocked(V);
    }
    FWake.notify_all();
  }

  void Seek(TPlayerVoice& V, uint64_t Frame) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      StopLocked(V);
      if (V.Source) V.StopPos = std::min(Frame, V.Length);
    }
    FWake.notify_all();
  }

  uint64_t Position(const TPlayerVoice& V) {
    std::lock_guard<std::mutex> Guard(FLock);
    return PositionLocked(V);
  }

  uint64_t Length(const TPlayerVoice& V) {
    std::lock_guard<std::mutex> Guard(FLock);
    return V.Source ? V.Length : 0;
  }

  TMPModes Mode(const TPlayerVoice& V) {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!V.Source) return mpNotReady;
    return V.Playing && !EndHeard(V) ? mpPlaying : mpStopped;
  }

  void Hold() {
    std::lock_guard<std::mutex> Guard(FLock);
    ++FHold;
  }

  void Release() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      --FHold;
    }
    FWake.notify_all();
  }

  void SetOutputFactory(std::function<std::unique_ptr<IPlaybackOutput>()> Factory) {
    std::unique_lock<std::mutex> Lock(FLock);
    FFactory = std::move(Factory);
    // In silence the output in use goes at once: let it be gone, so that
    // the next playback surely takes the new one.
    FWake.wait_for(Lock, 5s, [&] { return !FHasOutput || AnyPlaying(); });
  }

private:
  TMixer() : FThread([this] { Run(); }) {}

  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<std::shared_ptr<TPlayerVoice>> FVoices;
  std::function<std::unique_ptr<IPlaybackOutput>()> FFactory;
  int FHold = 0;
  bool FQuit = false;
  bool FHasOutput = false;
  // Output frames of the current output: added up, and heard.
  uint64_t FMixed = 0;
  uint64_t FHeard = 0;
  // The mixing thread's own.
  std::vector<int32_t> FSum;
  std::vector<int16_t> FBlock;
  std::vector<int16_t> FDecoded;
  std::thread FThread;  // last: starts once everything above is there

  bool EndHeard(const TPlayerVoice& V) const { return V.EndMixed && FHeard >= V.EndGlobal; }

  uint64_t PositionLocked(const TPlayerVoice& V) const {
    if (!V.Source) return 0;
    if (!V.Playing) return V.StopPos;
    if (EndHeard(V)) return V.Length;
    uint64_t Pos = V.StartPos;
    for (const TPlayerVoice::TSegment& S : V.Mixed) {
      if (S.Global > FHeard) break;
      Pos = S.Pos + std::min(FHeard - S.Global, S.Frames);
    }
    return std::min(Pos, V.Length);
  }

  void StopLocked(TPlayerVoice& V) {
    if (!V.Playing) return;
    V.StopPos = PositionLocked(V);
    V.Playing = false;
    V.NewRun(V.StopPos);
  }

  std::shared_ptr<IPlayerSource> DetachLocked(TPlayerVoice& V, std::unique_lock<std::mutex>& Lock) {
    StopLocked(V);
    // The mixer may be reading the file right now; it is done within one piece.
    FWake.wait(Lock, [&] { return !V.Decoding; });
    V.Length = 0;
    V.StopPos = 0;
    V.NewRun(0);
    return std::move(V.Source);
  }

  bool AnyPlaying() const {
    return std::any_of(FVoices.begin(), FVoices.end(), [](const auto& V) { return V->Playing; });
  }

  // The players whose last frame has been heard stop at their end; what went
  // out long ago no longer matters to any position.
  void TakeInHeard() {
    for (const auto& V : FVoices) {
      if (!V->Playing) continue;
      if (EndHeard(*V)) {
        V->Playing = false;
        V->StopPos = V->Length;
        V->NewRun(V->Length);
        continue;
      }
      while (V->Mixed.size() > 1 && V->Mixed[1].Global <= FHeard) V->Mixed.pop_front();
    }
  }

  // The playing player that most needs decoding, if any needs it.
  TPlayerVoice* Hungriest() const {
    TPlayerVoice* Best = nullptr;
    for (const auto& V : FVoices) {
      if (!V->Playing || V->EndMixed) continue;
      const size_t Have = V->Available();
      if (Have >= DecodeAhead || V->MixPos + Have >= V->Length) continue;
      if (!Best || Have < Best->Available()) Best = V.get();
    }
    return Best;
  }

  void Decode(TPlayerVoice& V, std::unique_lock<std::mutex>& Lock) {
    const uint64_t Run = V.Run;
    const uint64_t From = V.MixPos + V.Available();
    const size_t Count = static_cast<size_t>(std::min<uint64_t>(DecodePiece, V.Length - From));
    std::shared_ptr<IPlayerSource> Source = V.Source;
    V.Decoding = true;
    Lock.unlock();
    FDecoded.resize(Count * 2);
    size_t Got = Source->Read(From, FDecoded.data(), Count);
    // A source gives what its length promises; one that does not is heard as
    // silence rather than holding every player up.
    if (Got < Count) std::fill(FDecoded.begin() + static_cast<ptrdiff_t>(Got * 2), FDecoded.end(), int16_t{0});
    Source.reset();
    Lock.lock();
    V.Decoding = false;
    FWake.notify_all();
    if (V.Run != Run || !V.Playing) return;
    if (V.AheadHead > 0) {
      V.Ahead.erase(V.Ahead.begin(), V.Ahead.begin() + static_cast<ptrdiff_t>(V.AheadHead * 2));
      V.AheadHead = 0;
    }
    V.Ahead.insert(V.Ahead.end(), FDecoded.begin(), FDecoded.end());
  }

  // How many frames can go out now: every playing player must have its part
  // decoded. Sounding is true when some player still has frames to give.
  size_t Mixable(size_t Room, bool& Sounding) const {
    size_t N = std::min(Room, MixBlock);
    Sounding = false;
    for (const auto& V : FVoices) {
      if (!V->Playing || V->EndMixed) continue;
      Sounding = true;
      const size_t Have = V->Available();
      if (V->MixPos + Have < V->Length) N = std::min(N, Have);
    }
    return N;
  }

  // Adds up the next N frames of every playing player into FBlock.
  void Mix(size_t N) {
    FSum.assign(N * 2, 0);
    for (const auto& V : FVoices) {
      if (!V->Playing || V->EndMixed) continue;
      const size_t K = static_cast<size_t>(std::min<uint64_t>(N, V->Length - V->MixPos));
      const int16_t* P = V->Ahead.data() + V->AheadHead * 2;
      for (size_t I = 0; I < K * 2; ++I) FSum[I] += P[I];
      V->AheadHead += K;
      if (!V->Mixed.empty() && V->Mixed.back().Global + V->Mixed.back().Frames == FMixed &&
          V->Mixed.back().Pos + V->Mixed.back().Frames == V->MixPos)
        V->Mixed.back().Frames += K;
      else
        V->Mixed.push_back({FMixed, V->MixPos, K});
      V->MixPos += K;
      if (V->MixPos >= V->Length) {
        V->EndMixed = true;
        V->EndGlobal = FMixed + K;
      }
    }
    FBlock.resize(N * 2);
    for (size_t I = 0; I < N * 2; ++I) FBlock[I] = static_cast<int16_t>(std::clamp(FSum[I], -32768, 32767));
    FMixed += N;
  }

  void Run() {
    os::NameThread("vocatra-mixer");
    // It feeds a real-time output, as the capture threads read one.
    os::RaiseThreadPriority();
    std::unique_lock<std::mutex> Lock(FLock);
    std::unique_ptr<IPlaybackOutput> Out;
    while (!FQuit) {
      if (!AnyPlaying()) {
        if (FHold > 0) {
          // A seek stops the players before it starts them again: the
          // output stays for what the holder does next.
          FWake.wait(Lock, [&] { return FQuit || FHold == 0 || AnyPlaying(); });
          continue;
        }
        if (Out) {
          // Silence from now on: the output goes (and the server's stream
          // with it, cutting off what it still held of a stopped player).
          auto Old = std::move(Out);
          Lock.unlock();
          Old.reset();
          Lock.lock();
          FHasOutput = false;
          FMixed = FHeard = 0;
          for (const auto& V : FVoices) V->EndGlobal = 0;
          FWake.notify_all();
          continue;
        }
        FWake.wait(Lock, [&] { return FQuit || AnyPlaying(); });
        continue;
      }
      if (!Out) {
        auto Factory = FFactory;
        Lock.unlock();
        auto New = Factory ? Factory() : nullptr;
        if (!New) New = MakePlaybackOutput();
        Lock.lock();
        Out = std::move(New);
        FHasOutput = true;
        continue;
      }

      Lock.unlock();
      const uint64_t Heard = Out->Heard();
      Lock.lock();
      FHeard = std::max(FHeard, std::min(Heard, FMixed));
      TakeInHeard();

      if (TPlayerVoice* V = Hungriest()) {
        Decode(*V, Lock);
        continue;
      }
      if (FHold > 0) {
        FWake.wait_for(Lock, 5ms);
        continue;
      }
      bool Sounding = false;
      const size_t N = Mixable(Out->Room(), Sounding);
      if (N > 0) {
        if (Sounding) {
          Mix(N);
        } else {
          // Every player has given its last frame: silence until that frame
          // is heard keeps the output going that far.
          FBlock.assign(N * 2, 0);
          FMixed += N;
        }
        Lock.unlock();
        Out->Write(FBlock.data(), N);
        Lock.lock();
        continue;
      }
      Lock.unlock();
      Out->Wait(10ms);
      Lock.lock();
    }
    if (Out) {
      Lock.unlock();
      Out.reset();
    }
  }
};

}  // namespace

TMediaPlayer::TMediaPlayer() : FVoice(std::make_shared<TPlayerVoice>()) { TMixer::Instance().Add(FVoice); }

TMediaPlayer::~TMediaPlayer() { TMixer::Instance().Remove(FVoice); }

void TMediaPlayer::Open() {
  Close();
  TMixer::Instance().Attach(*FVoice, OpenPlayerSource(FFileName, PlaybackRate));
}

void TMediaPlayer::Close() { TMixer::Instance().Detach(*FVoice); }

void TMediaPlayer::Play() { TMixer::Instance().Play(*FVoice); }

void TMediaPlayer::Stop() { TMixer::Instance().Stop(*FVoice); }

int64_t TMediaPlayer::Position() const { return FramesToMs(TMixer::Instance().Position(*FVoice)); }

void TMediaPlayer::SetPosition(int64_t Ms) { TMixer::Instance().Seek(*FVoice, MsToFrames(Ms)); }

int64_t TMediaPlayer::Length() const { return FramesToMs(TMixer::Instance().Length(*FVoice)); }

TMPModes TMediaPlayer::Mode() const { return TMixer::Instance().Mode(*FVoice); }

TPlayTogether::TPlayTogether() { TMixer::Instance().Hold(); }

TPlayTogether::~TPlayTogether() { TMixer::Instance().Release(); }

void SetPlaybackOutputFactory(std::function<std::unique_ptr<IPlaybackOutput>()> Factory) {
  TMixer::Instance().SetOutputFactory(std::move(Factory));
}
