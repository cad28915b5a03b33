// When a close of the main window may go ahead: all the rules in one place.
//
// A close can arrive at any moment: the window's own button, "Закрыть",
// SIGTERM, the host's quit request, the host-watch timer. Two moments need
// care:
//  - post-processing (merging, the MP3 encoder, their message boxes) serves
//    the window's events while it works. A close that arrives then must not
//    run FormDestroy under it (it would free the devices and the result list
//    that the running stop still uses): the close is remembered and carried
//    out once the outermost post-processing has returned;
//  - FormDestroy itself may serve events (a recording stopped at the close is
//    merged): a second close arriving then is ignored, the first one is
//    already on its way.
// After FormDestroy has run, nothing runs it again (the window's destructor
// asks the same gate).
#pragma once

#include <functional>

class TCloseGate {
public:
  enum class TVerdict {
    Ignore,  // a close is already running, or the window is gone
    Defer,   // post-processing is running: the close comes when it is done
    Decide   // the close may go on; FormClose decides whether it really closes
  };

  // RunDeferred carries out a remembered close (posted to the event loop, so
  // that it runs after the post-processing has unwound).
  explicit TCloseGate(std::function<void()> RunDeferred) : FRunDeferred(std::move(RunDeferred)) {}

  TVerdict Request() {
    if (FState != TState::Open) return TVerdict::Ignore;
    if (FBusy > 0) {
      FDeferred = true;
      return TVerdict::Defer;
    }
    return TVerdict::Decide;
  }

  // FormDestroy runs between these two; Destroyed() answers true from BeginDestroy on.
  void BeginDestroy() { FState = TState::Destroying; }
  void EndDestroy() { FState = TState::Destroyed; }
  bool Destroyed() const { return FState != TState::Open; }

  bool Busy() const { return FBusy > 0; }

  // Marks post-processing on the stack for as long as it lives.
  class TBusy {
  public:
    explicit TBusy(TCloseGate& Gate) : FGate(Gate) { ++FGate.FBusy; }
    ~TBusy() {
      if (--FGate.FBusy == 0 && FGate.FDeferred) {
        FGate.FDeferred = false;
        FGate.FRunDeferred();
      }
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

  private:
    TCloseGate& FGate;
  };

private:
  enum class TState { Open, Destroying, Destroyed };
  TState FState = TState::Open;
  int FBusy = 0;
  bool FDeferred = false;
  std::function<void()> FRunDeferred;
};
