// An output for the players that plays nothing: it keeps every frame the
// mixer writes, and counts them heard all at once, at the real pace, or only
// as far as the test says. For what the sound server cannot give on demand:
// the exact frames the players sent, and a clock that stands still until the
// test moves it.
//
//   auto Out = TKeptOutput::Install(THearing::OnDemand);  // the next playback goes here
//   ... play ...
//   Out->WaitWritten(2048);              // the mixer has sent that much
//   Out->Hear(22050);                    // half a second has been heard
//   TKeptOutput::Uninstall();            // back to the sound server
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "PulsePlayback.h"
#include "UPlayer.h"

enum class THearing { AtOnce, RealPace, OnDemand };

class TKeptOutput {
public:
  // Installs an output that hears as Hearing says, holding at most Capacity
  // frames written and not heard.
  static std::shared_ptr<TKeptOutput> Install(THearing Hearing = THearing::AtOnce, size_t Capacity = 2048) {
    auto Kept = std::make_shared<TKeptOutput>();
    Kept->FHearing = Hearing;
    Kept->FCapacity = Capacity;
    SetPlaybackOutputFactory([Kept] { return std::make_unique<TOutput>(Kept); });
    return Kept;
  }
  static void Uninstall() { SetPlaybackOutputFactory(nullptr); }

  // Every frame written, in all the outputs made (interleaved left, right).
  std::vector<int16_t> Frames() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFrames;
  }
  uint64_t Written() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFrames.size() / 2;
  }
  // How many outputs the mixer has made (one per stretch of playback), and
  // how many it has let go again.
  int Outputs() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FOutputs;
  }
  int Dropped() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FDropped;
  }
  void Hear(uint64_t Frames) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FHeard += Frames;
    }
    FChanged.notify_all();
  }
  void HearAll() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FHearing = THearing::AtOnce;
    }
    FChanged.notify_all();
  }
  // Waits (at most 10 s) until at least Frames have been written in all.
  bool WaitWritten(uint64_t Frames) {
    std::unique_lock<std::mutex> Lock(FLock);
    return FChanged.wait_for(Lock, std::chrono::seconds(10), [&] { return FFrames.size() / 2 >= Frames; });
  }

private:
  class TOutput final : public IPlaybackOutput {
  public:
    explicit TOutput(std::shared_ptr<TKeptOutput> Kept) : FKept(std::move(Kept)) {
      std::lock_guard<std::mutex> Guard(FKept->FLock);
      ++FKept->FOutputs;
      FKept->FBase = FKept->FFrames.size() / 2;
      FKept->FHeard = 0;
      FKept->FStart = std::chrono::steady_clock::now();
    }
    ~TOutput() override {
      std::lock_guard<std::mutex> Guard(FKept->FLock);
      ++FKept->FDropped;
    }
    size_t Room() override {
      std::lock_guard<std::mutex> Guard(FKept->FLock);
      return FKept->RoomLocked();
    }
    void Write(const int16_t* Samples, size_t Frames) override {
      {
        std::lock_guard<std::mutex> Guard(FKept->FLock);
        FKept->FFrames.insert(FKept->FFrames.end(), Samples, Samples + Frames * 2);
      }
      FKept->FChanged.notify_all();
    }
    uint64_t Heard() override {
      std::lock_guard<std::mutex> Guard(FKept->FLock);
      return FKept->HeardLocked();
    }
    void Wait(std::chrono::milliseconds Timeout) override {
      std::unique_lock<std::mutex> Lock(FKept->FLock);
      const size_t Before = FKept->RoomLocked();
      FKept->FChanged.wait_for(Lock, Timeout, [&] { return FKept->RoomLocked() > Before; });
    }

  private:
    std::shared_ptr<TKeptOutput> FKept;
  };

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<int16_t> FFrames;
  uint64_t FBase = 0;   // frames of the earlier outputs
  uint64_t FHeard = 0;  // of the current output
  THearing FHearing = THearing::AtOnce;
  std::chrono::steady_clock::time_point FStart;  // of the current output
  size_t FCapacity = 2048;
  int FOutputs = 0;
  int FDropped = 0;

  uint64_t WrittenNowLocked() const { return FFrames.size() / 2 - FBase; }
  uint64_t HeardLocked() const {
    uint64_t Heard = FHeard;
    if (FHearing == THearing::AtOnce) {
      Heard = WrittenNowLocked();
    } else if (FHearing == THearing::RealPace) {
      const auto Us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - FStart);
      Heard = static_cast<uint64_t>(Us.count()) * PlaybackRate / 1000000;
    }
    return std::min(Heard, WrittenNowLocked());
  }
  size_t RoomLocked() const {
    const uint64_t Unheard = WrittenNowLocked() - HeardLocked();
    return Unheard >= FCapacity ? 0 : static_cast<size_t>(FCapacity - Unheard);
  }
};
