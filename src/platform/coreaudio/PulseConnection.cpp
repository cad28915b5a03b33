#include "PulseConnection.h"

#include <future>
#include <mutex>

namespace {

void LoopRunningCallback(pa_mainloop_api* Api, pa_defer_event* Event, void* Userdata) {
  Api->defer_free(Event);
  static_cast<std::promise<void>*>(Userdata)->set_value();
}

struct TDeadline {
  TPulseConnection* Connection;
  bool Expired = false;
};

void DeadlineCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* Userdata) {
  auto* D = static_cast<TDeadline*>(Userdata);
  D->Expired = true;
  D->Connection->Signal();
}

pa_usec_t Usec(std::chrono::milliseconds T) {
  return static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(T).count());
}

}  // namespace

std::shared_ptr<TPulseConnection> TPulseConnection::Instance() {
  static std::once_flag Once;
  static std::shared_ptr<TPulseConnection> Shared;
  std::call_once(Once, [] {
    auto C = std::make_shared<TPulseConnection>();
    if (C->FStarted) Shared = std::move(C);
  });
  return Shared;
}

TPulseConnection::TPulseConnection() {
  FLoop = pa_threaded_mainloop_new();
  if (!FLoop) return;
  pa_threaded_mainloop_set_name(FLoop, "vocatra-pulse");
  // Wait for the loop thread's first pass before anyone takes the lock. The
  // thread's start-up sets up libpulse's per-thread state through lock-free
  // code that the thread sanitizer cannot see into, and the first lock from
  // another thread reads that state; handing a promise over orders the two
  // where the sanitizer can see it.
  std::promise<void> Running;
  std::future<void> Started = Running.get_future();
  pa_mainloop_api* Api = pa_threaded_mainloop_get_api(FLoop);
  Api->defer_new(Api, LoopRunningCallback, &Running);  // before the start: no lock needed
  FStarted = pa_threaded_mainloop_start(FLoop) == 0;
  if (FStarted && Started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Never seen; stopped, the loop will not run the callback any more.
    pa_threaded_mainloop_stop(FLoop);
    FStarted = false;
  }
  if (FStarted) {
    TPulseLock Lock(*this);
    StartAttempt();
  }
}

TPulseConnection::~TPulseConnection() {
  if (!FLoop) return;
  if (FStarted) {
    {
      TPulseLock Lock(*this);
      if (FTimer) pa_threaded_mainloop_get_api(FLoop)->time_free(FTimer);
      FTimer = nullptr;
      FModel.Detach(false);
      DropContext();
    }
    pa_threaded_mainloop_stop(FLoop);
  }
  pa_threaded_mainloop_free(FLoop);
}

void TPulseConnection::DropContext() {
  if (!FContext) return;
  // Streams still open on it keep their own reference and fail on their own.
  pa_context_set_state_callback(FContext, nullptr, nullptr);
  pa_context_disconnect(FContext);
  pa_context_unref(FContext);
  FContext = nullptr;
}

pa_context* TPulseConnection::Ready() const {
  return FContext && pa_context_get_state(FContext) == PA_CONTEXT_READY ? FContext : nullptr;
}

void TPulseConnection::ArmTimer(std::chrono::milliseconds After) {
  struct timeval Tv;
  pa_gettimeofday(&Tv);
  pa_timeval_add(&Tv, Usec(After));
  pa_mainloop_api* Api = pa_threaded_mainloop_get_api(FLoop);
  if (FTimer)
    Api->time_restart(FTimer, &Tv);
  else
    FTimer = Api->time_new(Api, &Tv, TimerCallback, this);
}

void TPulseConnection::DisarmTimer() {
  if (FTimer) pa_threaded_mainloop_get_api(FLoop)->time_restart(FTimer, nullptr);
}

// Lock held. A fresh context; the old one, if any, is gone by now.
void TPulseConnection::StartAttempt() {
  DropContext();
  FModel.AttemptStarted();
  FPhase = TPhase::Connecting;
  ArmTimer(ConnectTimeout);

  pa_proplist* Props = pa_proplist_new();
  pa_proplist_sets(Props, PA_PROP_APPLICATION_NAME, "Kelto Vocatra");
  pa_proplist_sets(Props, PA_PROP_APPLICATION_ID, "kelto.vocatra");
  FContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(FLoop), "Kelto Vocatra", Props);
  pa_proplist_free(Props);
  if (!FContext) {
    AttemptEnded(false);
    return;
  }
  pa_context_set_state_callback(FContext, ContextStateCallback, this);
  // A null server: libpulse picks PULSE_SERVER, client.conf or the runtime
  // path, read afresh at every attempt. The state callback may already run
  // inside this call.
  if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && FPhase == TPhase::Connecting)
    AttemptEnded(false);
}

// Lock held: the attempt failed or timed out, or the connection broke. The
// context stays until the timer fires: it must not be freed from inside its
// own callbacks.
void TPulseConnection::AttemptEnded(bool TimedOut) {
  FModel.Detach(TimedOut);
  FPhase = TPhase::Retrying;
  ArmTimer(FKicked ? std::chrono::milliseconds(0) : RetryInterval);
  FKicked = false;
}

void TPulseConnection::Kick() {
  FKicked = true;
  if (FPhase == TPhase::Retrying) ArmTimer(std::chrono::milliseconds(0));
}

void TPulseConnection::ContextStateCallback(pa_context* Context, void* Userdata) {
  auto* C = static_cast<TPulseConnection*>(Userdata);
  C->Signal();  // waiters on streams and operations look at the context too
  if (Context != C->FContext) return;
  switch (pa_context_get_state(Context)) {
    case PA_CONTEXT_READY:
      C->DisarmTimer();
      C->FPhase = TPhase::Connected;
      C->FKicked = false;
      C->FModel.Attach(Context);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      if (C->FPhase == TPhase::Connecting || C->FPhase == TPhase::Connected) C->AttemptEnded(false);
      break;
    default:
      break;
  }
}

void TPulseConnection::TimerCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* Userdata) {
  auto* C = static_cast<TPulseConnection*>(Userdata);
  if (C->FPhase == TPhase::Connecting) {
    // A server that accepts the connection but does not answer.
    C->DropContext();
    C->AttemptEnded(true);
  } else if (C->FPhase == TPhase::Retrying) {
    C->StartAttempt();
  }
}

bool TPulseConnection::WaitForServer(std::chrono::milliseconds Timeout) {
  return FModel.WaitReady(Timeout, [this] {
    TPulseLock Lock(*this);
    Kick();
  });
}

void TPulseConnection::Reconnect() {
  TPulseLock Lock(*this);
  FModel.Detach(false);
  StartAttempt();
}

bool TPulseConnection::Sync(std::chrono::milliseconds Timeout) {
  // Two round trips: by the answer to the first, every event the server had
  // sent before it has arrived and the model has asked about it; the answer
  // to the second comes after the answers to those questions.
  auto Answered = [](pa_context*, const pa_server_info*, void* Userdata) {
    static_cast<TPulseConnection*>(Userdata)->Signal();
  };
  if (!WaitForServer(Timeout)) return false;
  TPulseLock Lock(*this);
  for (int Round = 0; Round < 2; ++Round) {
    pa_context* Context = Ready();
    if (!Context || !Complete(pa_context_get_server_info(Context, Answered, this), Timeout)) return false;
  }
  return FModel.Ready();
}

bool TPulseConnection::Wait(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  if (Done()) return true;
  // The context as it is now; the loop thread may replace FContext meanwhile.
  pa_context* Context = FContext;
  if (!Context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(Context))) return false;
  pa_context_ref(Context);
  TDeadline Deadline{this};
  pa_time_event* Timer = pa_context_rttime_new(Context, pa_rtclock_now() + Usec(Timeout), DeadlineCallback, &Deadline);
  if (Timer) {
    while (!Done() && !Deadline.Expired && PA_CONTEXT_IS_GOOD(pa_context_get_state(Context)))
      pa_threaded_mainloop_wait(FLoop);
    pa_threaded_mainloop_get_api(FLoop)->time_free(Timer);
  }
  pa_context_unref(Context);
  return Done();
}

bool TPulseConnection::Complete(pa_operation* Op, std::chrono::milliseconds Timeout) {
  if (!Op) return false;
  bool Finished = Wait([Op] { return pa_operation_get_state(Op) != PA_OPERATION_RUNNING; }, Timeout);
  bool Ok = Finished && pa_operation_get_state(Op) == PA_OPERATION_DONE;
  if (pa_operation_get_state(Op) == PA_OPERATION_RUNNING) pa_operation_cancel(Op);
  pa_operation_unref(Op);
  return Ok;
}
