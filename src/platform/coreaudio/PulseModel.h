// What the program knows of the sound server's endpoints: every source and
// sink with its names, ports, state, sample spec, volume and mute, and the
// server's default source and sink. Filled when a connection becomes ready
// and kept current from then on by the server's subscription events, the
// way desktop mixers follow the server; cleared when the connection goes.
//
// Readers (enumeration, volume and mute reads) take only the model's own
// small lock and never wait for the server, so a server that stalls cannot
// stall them. Volume and mute are written by sending the operation without
// waiting for its answer; the model takes the new value at once, and keeps it
// against answers to queries that were sent before the write.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CoreAudio.h"
#include "PulseEndpoints.h"

class TPulseModel {
public:
  TPulseModel() = default;
  TPulseModel(const TPulseModel&) = delete;
  TPulseModel& operator=(const TPulseModel&) = delete;

  // --- Readers: the model's lock only. While there is no complete snapshot
  // they fail with AUDCLNT_E_SERVICE_NOT_RUNNING.

  bool Ready() const;
  // Moves every time a connection has reached its first complete snapshot.
  uint64_t Generation() const;
  // Sources that are no monitors (capture), or sinks (render), in the
  // server's order.
  HRESULT Endpoints(EDataFlow Flow, std::vector<TPulseEndpointInfo>& Out) const;
  // E_NOTFOUND when there is no default, or the default source is a monitor.
  HRESULT DefaultEndpoint(EDataFlow Flow, TPulseEndpointInfo& Out) const;
  // True when what the endpoint records comes from an output: its loopback,
  // or a source made (remapped, filtered, at any depth) from a monitor.
  bool FedByOutput(const TPulseEndpointInfo& Info) const;
  // The loudest channel as a scalar, clamped to 0..1.
  HRESULT VolumeScalar(bool Render, const std::string& Name, float* Level) const;
  HRESULT Mute(bool Render, const std::string& Name, bool* Muted) const;

  // --- Writers: the caller holds the loop lock (libpulse is called).

  // Scales all channels together so that the loudest becomes Level; the
  // balance between channels stays.
  HRESULT SetVolumeScalar(bool Render, const std::string& Name, float Level);
  HRESULT SetMute(bool Render, const std::string& Name, bool Muted);

  // --- The connection's side: all on the loop thread (or with the loop lock).

  // A connect attempt began.
  void AttemptStarted();
  // The context is ready: subscribe and take the snapshot.
  void Attach(pa_context* Context);
  // The context failed or was dropped (TimedOut: it never got ready in
  // time); every reader fails until the next snapshot.
  void Detach(bool TimedOut);

  // Without the loop lock: true when there is a snapshot. Otherwise runs
  // Kick (which asks for a connect attempt now) and waits, up to Timeout,
  // for a snapshot or for an attempt begun after this call to end. When the
  // last attempt ran into its deadline (a server that accepts but does not
  // answer), false at once without waiting.
  bool WaitReady(std::chrono::milliseconds Timeout, const std::function<void()>& Kick);

private:
  struct TEntry {
    TPulseEndpointInfo Info;
    pa_cvolume Volume{};
    bool Muted = false;
    // Stamp of the first query sent after our last write: answers to older
    // queries still carry the volume from before it.
    uint64_t WrittenAt = 0;
  };
  using TEntries = std::map<uint32_t, TEntry>;  // by server index: the server's order

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  TEntries FSources, FSinks;
  std::string FDefaultSource, FDefaultSink;
  bool FReady = false;
  int FSnapshotPending = 0;
  uint64_t FGeneration = 0;
  uint64_t FQueriesSent = 0;  // stamps of endpoint queries, in the order sent...
  uint64_t FRepliesDone = 0;  // ...and answered (the server answers in order)
  uint64_t FAttemptsStarted = 0, FLastAttemptEnded = 0;
  bool FLastAttemptTimedOut = false;
  pa_context* FContext = nullptr;  // the attached context; loop lock

  const TEntry* Find(bool Render, const std::string& Name) const;  // model lock held
  TEntry* Find(bool Render, const std::string& Name);
  // Model lock held: the reader's result while there is no snapshot or entry.
  HRESULT Missing() const;
  // Loop lock held: sends an endpoint query, stamped.
  template <class TStart>
  void Query(TStart Start);

  template <class TInfo, TPulseEndpointInfo (*Describe)(const TInfo&), bool Snapshot>
  static void InfoCallback(pa_context* C, const TInfo* Info, int Eol, void* Userdata);
  template <bool Snapshot>
  static void ServerCallback(pa_context* C, const pa_server_info* Info, void* Userdata);
  static void EventCallback(pa_context* C, pa_subscription_event_type_t Type, uint32_t Index, void* Userdata);
  void SnapshotPartDone();  // model lock held
};
