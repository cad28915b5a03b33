// One audio endpoint (TDevice) and its capture thread (TRecThread).
//
// The thread captures its endpoint from the device's creation to its
// destruction: every 10 ms it drains the endpoint's packets, keeps the level
// for the meter and, while it holds a file name, pushes the audio through its
// own converter into that file. Starting, stopping and pausing a recording
// never start or stop the thread; they hand it a name, take the name away or
// set the pause flag, and the thread acts at its next pass.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreAudio.h"
#include "Utf8.h"  // endpoint IDs and properties arrive as wide strings and are converted once

// The temporary folder with a trailing "/": $TMPDIR, or /tmp when that is not
// set, read once at program start.
const std::string& TempPath();

// Buffer duration asked of every capture stream (and of a loopback endpoint's
// silent render stream): one second, in 100 ns units.
constexpr REFERENCE_TIME CaptureBufferDuration = 10000000;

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
  void Terminate() { FTerminated = true; }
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
  // finished files. Always true.
  bool SetFileName(const std::string& Name);
  bool ClearFileName();
  bool PauseCapture();
  bool ResumeCapture();
  bool Paused() const { return FPaused; }
  // 2: no List. 1: a file is still being completed, List untouched.
  // 0: List replaced by the names of the files finished since the last
  // SetFileName with a non-empty name.
  int GetRecordedFiles(std::vector<std::string>* List);
  float Amplitude() const { return FAmplitude.load(std::memory_order_relaxed); }
  // The files of this recording (since the last SetFileName with a non-empty
  // name) that could not be created or were ended early, each once, in the
  // order it happened. The thread also writes each to the log.
  std::vector<TFileFailure> FileFailures() const;
  size_t FileFailureCount() const;

protected:
  virtual void Execute();
  // Called on the capture thread right after it has taken up a new name (or
  // seen the name go), before it acts on it. Does nothing; a seam for tests
  // that hold the thread in that window.
  virtual void AfterNameTaken() {}

private:
  void Run();
  void AddRecordedFile(const std::string& Name);
  void AddFileFailure(const TFileFailure& Failure);

  std::atomic<bool> FPaused{false};
  std::string FFileName;
  std::vector<std::string> FRecordedFiles;
  std::vector<TFileFailure> FFileFailures;
  mutable std::mutex FLock;  // FFileName, FRecordedFiles, FFilesPending, FFileFailures
  bool FLoopback = false;
  std::shared_ptr<IMMDevice> FDevice;
  bool FFilesPending = false;
  std::atomic<float> FAmplitude{0.0f};

  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FEndedByFailedCall{false};
  std::string FFatalError;

  static_assert(std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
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
  virtual bool Suspend();
  virtual bool Resume();

  float GetAmplitude() const;
  std::string GetID() const;
  // Waits (polling every 10 ms, no limit) until the thread has no file
  // pending, then fills List with the files finished since the last
  // StartRecording. False, doing nothing, without a List. Never call it on a
  // paused device with a recording pending: the wait would not end.
  bool GetRecordedFiles(std::vector<std::string>* List);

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
