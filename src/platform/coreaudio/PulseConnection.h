// The process's one connection to the sound server: a libpulse threaded main
// loop and a context, shared by every endpoint object and every thread, and
// the model of the server's endpoints that the context keeps current.
//
// The connection looks after itself on the loop thread: it starts connecting
// when it is made, and whenever the context fails (the server went away or
// restarted) it drops it and tries again about every second, never
// autospawning a server. Each connection that reaches a complete snapshot of
// the server moves the generation, so that users of the endpoints know their
// streams belong to a server that is gone.
//
// Everything that touches libpulse runs with the main loop's lock held
// (TPulseLock). Waits on the loop are always bounded: they also end when the
// context (or the stream waited on) fails, and at a deadline.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>

#include "PulseModel.h"

class TPulseConnection {
public:
  // The shared connection (the loop thread starts at the first call).
  // Null only when libpulse cannot even create a main loop.
  static std::shared_ptr<TPulseConnection> Instance();

  TPulseConnection();
  ~TPulseConnection();
  TPulseConnection(const TPulseConnection&) = delete;
  TPulseConnection& operator=(const TPulseConnection&) = delete;

  pa_threaded_mainloop* Loop() const { return FLoop; }
  // The endpoints as the server last told them; its readers need no loop lock.
  TPulseModel& Model() { return FModel; }

  // Without the loop lock held. True when the model holds a snapshot of the
  // server; otherwise asks for a connect attempt now and waits for it, up to
  // Timeout (see TPulseModel::WaitReady).
  bool WaitForServer(std::chrono::milliseconds Timeout);

  // Without the loop lock held. Drops the connection and connects afresh:
  // for a process that has just pointed PULSE_SERVER at another server.
  void Reconnect();

  // Without the loop lock held. For a caller that changed the server behind
  // the model's back, or that looks at the server right after a write:
  // waits, bounded, until the server has handled everything this process
  // sent so far and the model has taken in every change the server had made
  // by now. False without a connection or when the server does not answer.
  bool Sync(std::chrono::milliseconds Timeout = OperationTimeout);

  // The following run with the lock held.

  // The ready context or null; never connects.
  pa_context* Ready() const;

  // Sleeps on the loop until Done() holds, the context stops being usable, or
  // Timeout passes. Returns Done().
  bool Wait(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);
  // Waits for an operation to finish (bounded as above); cancels it when it
  // did not, so that its callback never runs afterwards. Takes the reference.
  bool Complete(pa_operation* Op, std::chrono::milliseconds Timeout);

  // Wakes every waiter; for libpulse callbacks (which run on the loop thread).
  void Signal() const { pa_threaded_mainloop_signal(FLoop, 0); }

  // How long a connect attempt may take before it counts as failed, and a
  // stream operation before it is given up.
  static constexpr std::chrono::milliseconds ConnectTimeout{5000};
  static constexpr std::chrono::milliseconds OperationTimeout{5000};
  // The pause between connect attempts while there is no server.
  static constexpr std::chrono::milliseconds RetryInterval{1000};

private:
  enum class TPhase { Idle, Connecting, Connected, Retrying };

  pa_threaded_mainloop* FLoop = nullptr;
  bool FStarted = false;
  TPulseModel FModel;
  // Loop lock:
  pa_context* FContext = nullptr;
  TPhase FPhase = TPhase::Idle;
  pa_time_event* FTimer = nullptr;  // the attempt's deadline, or the next attempt
  bool FKicked = false;             // someone waits: retry at once when this attempt fails

  void StartAttempt();
  void AttemptEnded(bool TimedOut);
  void ArmTimer(std::chrono::milliseconds After);
  void DisarmTimer();
  void Kick();
  void DropContext();
  static void ContextStateCallback(pa_context* Context, void* Userdata);
  static void TimerCallback(pa_mainloop_api* Api, pa_time_event* Event, const struct timeval* Tv, void* Userdata);
};

// Holds the main loop's lock for a scope (recursive, as libpulse's is).
class TPulseLock {
public:
  explicit TPulseLock(const TPulseConnection& C) : FLoop(C.Loop()) { pa_threaded_mainloop_lock(FLoop); }
  ~TPulseLock() { pa_threaded_mainloop_unlock(FLoop); }
  TPulseLock(const TPulseLock&) = delete;
  TPulseLock& operator=(const TPulseLock&) = delete;

private:
  pa_threaded_mainloop* FLoop;
};
