// One audio endpoint (TDevice) and its capture thread (TRecThread).
//
// The thread captures its endpoint from the device's creation to its
// destruction: it sleeps until its stream has packets (or 50 ms have
// passed; 250 ms while nobody reads the level), drains them, keeps the level
// for the meter, follows the stream's clock (TClockModel) and, while it holds
// a file name, hands the audio to the take that writes it (TTakeWriter).
// Starting, stopping and pausing a recording never start or stop the
// thread; they hand it a name, take the name away or set the pause flag,
// and the thread acts at its next pass.
//
// Aligned recordings. A name may come with the instant the recording
// starts and, when it is taken away, the instant it stops, on the audio
// clock (AudioClockNow); every device of one recording gets the same two.
// The file then holds what the endpoint captured between them, every frame
// at the place its capture instant gives it, at the machine clock's rate
// whatever the endpoint's own clock does (see UTakeWriter.h); the file is
// complete, and the recording no longer pending, once the frames up to the
// stop instant are in, or StopWait after it. A stream's clock needs a few
// seconds of packets to be known; a recording that starts before then holds
// its frames until it is, and places them then.
// Without instants a recording starts at the pass that sees its name and
// ends at the pass that sees it go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreAudio.h"
#include "UTakeWriter.h"
#include "Utf8.h"  // endpoint IDs and properties arrive as wide strings and are converted once

// The temporary folder with a trailing "/": $TMPDIR, or /tmp when that is not
// set, read once at program start.
const std::string& TempPath();

// Buffer duration asked of every capture stream (and of a loopback endpoint's
// silent render stream): one second, in 100 ns units.
constexpr REFERENCE_TIME CaptureBufferDuration = 10000000;

// The instant for a recording's start or stop when it is asked for now: a
// little ahead on the audio clock (RecordingLead), so that every device of
// the recording has its name, or has lost it, before any frame of that
// instant is read.
REFERENCE_TIME RecordingInstant();
constexpr REFERENCE_TIME RecordingLead = 1000000;  // 100 ms

// A recording's file that could not be created or was cut short (a full
// disk, the format's size limit), and why.
struct TFileFailure {
  std::string FileName;
  std::string Reason;
  bool operator==(const TFileFailure&) const = default;
};

class TRecThread {
public:
  // The thread object, not yet running: set Loopback and Device, then Start.
  TRecThread();
  // The owner terminates the thread and waits for it first; a thread still
  // running is stopped and joined here rather than left behind.
  virtual ~TRecThread();
  TRecThread(const TRecThread&) = delete;
  TRecThread& operator=(const TRecThread&) = delete;

  // Thread control: Execute runs on a new thread from Start; Terminate asks it
  // to leave its loop (cooperatively, within one pass); WaitFor joins it.
  void Start();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  void WaitFor();
  // True once Execute has returned (the thread ends by itself when a call on
  // its stream fails or an empty packet arrives).
  bool Finished() const { return FFinished; }
  // The message of the error that ended Execute, empty if none. Read after WaitFor.
  const std::string& FatalError() const { return FFatalError; }
  // True once Execute has ended because a call on the endpoint or its stream
  // failed (the call and its result are in the log), and its files are listed.
  bool EndedByFailedCall() const { return FEndedByFailedCall; }

  bool Loopback() const { return FLoopback; }
  void SetLoopback(bool Value) { FLoopback = Value; }
  const std::shared_ptr<IMMDevice>& Device() const { return FDevice; }
  void SetDevice(std::shared_ptr<IMMDevice> Value) { FDevice = std::move(Value); }

  std::string FileName() const;
  // Hands over the output name; a non-empty name also empties the list of
  // finished files. With StartAt, the file starts at that instant (see the
  // top of this file). Always true.
  bool SetFileName(const std::string& Name, REFERENCE_TIME StartAt = NoInstant);
  // Takes the name away; with StopAt, the file ends at that instant.
  bool ClearFileName(REFERENCE_TIME StopAt = NoInstant);
  bool PauseCapture();
  bool ResumeCapture();
  bool Paused() const { return FPaused; }
  // 2: no List. 1: a file is still being completed, List untouched.
  // 0: List replaced by the names of the files finished since the last
  // SetFileName with a non-empty name.
  int GetRecordedFiles(std::vector<std::string>* List);
  // Reading the level is what keeps it live: while nobody has read it for a
  // second (no meter on screen), the thread lets its stream gather packets
  // for longer and wakes less often (see LevelWatched in UDevice.cpp).
  float Amplitude() const {
    FLevelReadAt.store(AudioClockNow(), std::memory_order_relaxed);
    return FAmplitude.load(std::memory_order_relaxed);
  }
  // The files of this recording (since the last SetFileName with a non-empty
  // name) that could not be created or were ended early, each once, in the
  // order it happened. The thread also writes each to the log.
  std::vector<TFileFailure> FileFailures() const;
  size_t FileFailureCount() const;
  // The stream's rate against the machine's clock, in parts per million off
  // its nominal rate, as last measured (0 before).
  double ClockPpm() const { return FClockPpm.load(std::memory_order_relaxed); }

protected:
  virtual void Execute();
  // Called on the capture thread right after it has taken up a new name (or
  // seen the name go), before it acts on it. Does nothing; a seam for tests
  // that hold the thread in that window.
  virtual void AfterNameTaken() {}

private:
  class TSession;  // what one run of Execute holds
  friend class TSession;

  void Run();
  void AddRecordedFile(const std::string& Name);
  void AddFileFailure(const TFileFailure& Failure);

  std::atomic<bool> FPaused{false};
  std::string FFileName;
  REFERENCE_TIME FStartAt = NoInstant;  // of FFileName
  REFERENCE_TIME FStopAt = NoInstant;   // of the name taken away last
  std::vector<std::string> FRecordedFiles;
  std::vector<TFileFailure> FFileFailures;
  // FFileName, FStartAt, FStopAt, FRecordedFiles, FFilesPending, FFileFailures;
  // with FResumed, the paused thread's wait.
  mutable std::mutex FLock;
  std::condition_variable FResumed;
  // Set by the stream when packets are ready, and by every call that gives
  // the thread something to do.
  const std::shared_ptr<TAudioEvent> FWake = std::make_shared<TAudioEvent>();
  bool FLoopback = false;
  std::shared_ptr<IMMDevice> FDevice;
  bool FFilesPending = false;
  std::atomic<float> FAmplitude{0.0f};
  mutable std::atomic<REFERENCE_TIME> FLevelReadAt{AudioClockNow()};
  // Written by the capture thread at every pass.
  std::atomic<double> FClockPpm{0.0};

  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FEndedByFailedCall{false};
  std::string FFatalError;

  static_assert(std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                std::atomic<double>::is_always_lock_free);
};

class TDevice {
public:
  // Reads the endpoint's identity, takes its volume control when it has one
  // and starts the capture thread (in loopback for the render endpoint).
  // Raises "UDevice.@5-272@: TDevice.Create: ADevice = nil" without an
  // endpoint, and fails when the property store cannot be opened.
  TDevice(std::shared_ptr<IMMDevice> ADevice, bool ALoopback);
  // Stops the thread (which completes an open file first) and waits for it.
  virtual ~TDevice();
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  virtual std::string GetDescription() const;  // the adapter's name
  virtual std::string GetName() const;         // the endpoint's name
  virtual float GetVolume() const;             // 0.0 without a volume control or when the read fails
  // The master volume (0..1) into *Level; false, *Level untouched, without a
  // volume control or when the read fails, so that a failure is not taken
  // for silence.
  bool TryGetVolume(float* Level) const;
  virtual bool SetVolume(float Value);         // false outside 0..1 or without a volume control
  // Unmutes the endpoint and hands the name to the thread; an empty name
  // records to TempPath() + name + ".wav". Always true.
  virtual bool StartRecording(const std::string& FileName);
  virtual bool StopRecording();
  // The same for one of several devices recorded together: the file starts
  // and stops at the given instants (RecordingInstant(), the same for all).
  bool StartRecording(const std::string& FileName, REFERENCE_TIME StartAt);
  bool StopRecording(REFERENCE_TIME StopAt);
  virtual bool Suspend();
  virtual bool Resume();

  float GetAmplitude() const;
  std::string GetID() const;
  // Waits (polling every 10 ms, no limit) until the thread has no file
  // pending, then fills List with the files finished since the last
  // StartRecording. False, doing nothing, without a List. Never call it on a
  // paused device with a recording pending: the wait would not end.
  bool GetRecordedFiles(std::vector<std::string>* List);
  // The same, waiting no longer than until Deadline: false, List untouched,
  // when the thread has not completed its file by then (it is held up, in a
  // write that does not return, say).
  bool GetRecordedFiles(std::vector<std::string>* List, std::chrono::steady_clock::time_point Deadline);

  TRecThread& RecThread() const { return *FRecThread; }

private:
  bool ReadVolume(float* Level) const;

  std::string FName;
  std::string FDescription;
  std::shared_ptr<IMMDevice> FDevice;
  std::shared_ptr<IAudioEndpointVolume> FEndpointVolume;
  std::string FID;
  std::unique_ptr<TRecThread> FRecThread;
};
