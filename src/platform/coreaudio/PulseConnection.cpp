#include "PulseConnection.h"

#include <future>
#include <mutex>

namespace {

void ContextStateCallback(pa_context*, void* Userdata) {
  static_cast<TPulseConnection*>(Userdata)->Signal();
}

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
}

TPulseConnection::~TPulseConnection() {
  if (!FLoop) return;
  if (FStarted) {
    {
      TPulseLock Lock(*this);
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

pa_context* TPulseConnection::Connect() {
  if (Ready()) return FContext;
  // Another thread is connecting right now (its wait released the lock):
  // share its attempt instead of tearing it down.
  if (FContext && PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext))) {
    pa_context* Pending = FContext;
    Wait([Pending] { return pa_context_get_state(Pending) == PA_CONTEXT_READY; }, ConnectTimeout);
    return Ready();
  }
  DropContext();

  pa_proplist* Props = pa_proplist_new();
  pa_proplist_sets(Props, PA_PROP_APPLICATION_NAME, "Kelto Vocatra");
  pa_proplist_sets(Props, PA_PROP_APPLICATION_ID, "kelto.vocatra");
  pa_context* Context =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(FLoop), "Kelto Vocatra", Props);
  pa_proplist_free(Props);
  if (!Context) return nullptr;
  FContext = Context;
  pa_context_set_state_callback(Context, ContextStateCallback, this);
  // A null server: libpulse picks PULSE_SERVER, client.conf or the runtime path.
  if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    DropContext();
    return nullptr;
  }
  Wait([Context] { return pa_context_get_state(Context) == PA_CONTEXT_READY; }, ConnectTimeout);
  if (Ready()) return FContext;
  if (FContext == Context) DropContext();  // failed or timed out; the next caller starts afresh
  return nullptr;
}

bool TPulseConnection::Wait(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  if (Done()) return true;
  // The context as it is now; another thread may replace FContext meanwhile.
  pa_context* Context = FContext;
  if (!Context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(Context))) return false;
  pa_context_ref(Context);
  TDeadline Deadline{this};
  pa_usec_t Usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(Timeout).count());
  pa_time_event* Timer = pa_context_rttime_new(Context, pa_rtclock_now() + Usec, DeadlineCallback, &Deadline);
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
