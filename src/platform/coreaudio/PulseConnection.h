// The process's one connection to the sound server: a libpulse threaded main
// loop and a context, shared by every endpoint object and every thread.
//
// Everything that touches libpulse runs with the main loop's lock held
// (TPulseLock). Waits on the loop are always bounded: they also end when the
// context (or the stream waited on) fails, and at a deadline.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>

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

  // The following run with the lock held.

  // The ready context, connecting (again) when there is none or the last one
  // failed; null when the server cannot be reached. Never autospawns a server;
  // honours PULSE_SERVER and the runtime path as every libpulse client does.
  pa_context* Connect();
  // The ready context or null, without trying to connect.
  pa_context* Ready() const;

  // Sleeps on the loop until Done() holds, the context stops being usable, or
  // Timeout passes. Returns Done().
  bool Wait(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);
  // Waits for an operation to finish (bounded as above); cancels it when it
  // did not, so that its callback never runs afterwards. Takes the reference.
  bool Complete(pa_operation* Op, std::chrono::milliseconds Timeout);

  // Wakes every waiter; for libpulse callbacks (which run on the loop thread).
  void Signal() const { pa_threaded_mainloop_signal(FLoop, 0); }

  static constexpr std::chrono::milliseconds ConnectTimeout{5000};
  static constexpr std::chrono::milliseconds OperationTimeout{5000};

private:
  pa_threaded_mainloop* FLoop = nullptr;
  pa_context* FContext = nullptr;
  bool FStarted = false;

  void DropContext();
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
