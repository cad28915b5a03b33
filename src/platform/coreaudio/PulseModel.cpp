/*
 * Keeps a lock-guarded copy of the server's sources, sinks and default names, filled by libpulse
 * callbacks on the loop thread and read by other threads without asking the server. Attach clears
 * the copy, subscribes and sends three queries (server info, source list, sink list); as each one
 * finishes it calls SnapshotPartDone, and after the third the model turns ready, bumps the
 * generation and wakes WaitReady. Later subscription events re-read single entries or whole lists
 * with Snapshot false, so they leave that count alone. Writers change an entry at once and stamp
 * it with FQueriesSent, and InfoCallback ignores volume and mute from replies to queries sent
 * before that write. Detach empties everything and marks the running attempt as ended.
 */
#include "PulseModel.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

// Only these four facilities reach EventCallback, which handles exactly these.
constexpr auto SubscriptionMask = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);

// A null name from libpulse becomes an empty string rather than being passed to the std::string
// constructor.
std::string Text(const char* S) { return S ? S : ""; }

// Operations whose answer nobody waits for: dropped at once, so that no
// callback can outlive what it would have pointed at.
void Forget(pa_operation* Op) {
  // A null operation means nothing was sent and there is nothing to release.
  if (Op) pa_operation_unref(Op);
}

}  // namespace

// --- readers -----------------------------------------------------------------

bool TPulseModel::Ready() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FReady;
}

uint64_t TPulseModel::Generation() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FGeneration;
}

// Without a snapshot the server counts as absent; with one, an unknown name means the endpoint
// went away.
HRESULT TPulseModel::Missing() const { return FReady ? AUDCLNT_E_DEVICE_INVALIDATED : AUDCLNT_E_SERVICE_NOT_RUNNING; }

const TPulseModel::TEntry* TPulseModel::Find(bool Render, const std::string& Name) const {
  // While the snapshot is still arriving the maps may be partial, so nothing is found. The maps
  // are keyed by index, so a name is looked up linearly.
  if (!FReady) return nullptr;
  for (const auto& [Index, E] : Render ? FSinks : FSources)
    if (E.Info.Name == Name) return &E;
  return nullptr;
}

TPulseModel::TEntry* TPulseModel::Find(bool Render, const std::string& Name) {
  return const_cast<TEntry*>(static_cast<const TPulseModel*>(this)->Find(Render, Name));
}

HRESULT TPulseModel::Endpoints(EDataFlow Flow, std::vector<TPulseEndpointInfo>& Out) const {
  Out.clear();
  std::lock_guard<std::mutex> Lock(FLock);
  if (!FReady) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  // eAll yields the capture endpoints first, then the render ones; monitor sources are never
  // listed.
  if (Flow == eCapture || Flow == eAll)
    for (const auto& [Index, E] : FSources)
      if (!E.Info.Monitor) Out.push_back(E.Info);
  if (Flow == eRender || Flow == eAll)
    for (const auto& [Index, E] : FSinks) Out.push_back(E.Info);
  return S_OK;
}

HRESULT TPulseModel::DefaultEndpoint(EDataFlow Flow, TPulseEndpointInfo& Out) const {
  std::lock_guard<std::mutex> Lock(FLock);
  if (!FReady) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  // Any flow but eRender, eAll included, looks up the default source.
  const bool Render = Flow == eRender;
  const TEntry* E = Find(Render, Render ? FDefaultSink : FDefaultSource);
  // A monitor as the default source is not one of our capture endpoints.
  if (!E || E->Info.Monitor) return E_NOTFOUND;
  Out = E->Info;
  return S_OK;
}

bool TPulseModel::FedByOutput(const TPulseEndpointInfo& Info) const {
  if (Info.Render || Info.Monitor) return true;
  std::lock_guard<std::mutex> Lock(FLock);
  std::string Master = Info.Master;
  // A bounded walk: the server could be told to make a loop.
  for (int Depth = 0; Depth < 16 && !Master.empty(); ++Depth) {
    const TEntry* E = Find(false, Master);
    if (!E) return false;
    if (E->Info.Monitor) return true;
    Master = E->Info.Master;
  }
  return false;
}

HRESULT TPulseModel::VolumeScalar(bool Render, const std::string& Name, float* Level) const {
  std::lock_guard<std::mutex> Lock(FLock);
  const TEntry* E = Find(Render, Name);
  if (!E) return Missing();
  // The loudest channel, as desktop mixers show it: a balance set elsewhere
  // reads as its louder side, and a boost above 100 % as full.
  const double Scalar = static_cast<double>(pa_cvolume_max(&E->Volume)) / PA_VOLUME_NORM;
  *Level = static_cast<float>(std::clamp(Scalar, 0.0, 1.0));
  return S_OK;
}

HRESULT TPulseModel::Mute(bool Render, const std::string& Name, bool* Muted) const {
  std::lock_guard<std::mutex> Lock(FLock);
  const TEntry* E = Find(Render, Name);
  if (!E) return Missing();
  *Muted = E->Muted;
  return S_OK;
}

// --- writers ---------------------------------------------------------------

HRESULT TPulseModel::SetVolumeScalar(bool Render, const std::string& Name, float Level) {
  if (!FContext) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  pa_cvolume Volume;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    TEntry* E = Find(Render, Name);
    if (!E) return Missing();
    // Level 0.5 gives PA_VOLUME_NORM / 2.
    const auto Loudest = static_cast<pa_volume_t>(std::lround(static_cast<double>(Level) * PA_VOLUME_NORM));
    Volume = E->Volume;
    // An entry with no volume from the server yet has zero channels, which is invalid. Every
    // channel of its spec (at least one) is then set to Loudest.
    if (!pa_cvolume_valid(&Volume))
      pa_cvolume_set(&Volume, std::max<uint8_t>(E->Info.Spec.channels, 1), Loudest);
    else
      pa_cvolume_scale(&Volume, Loudest);  // all channels together: the balance stays
    E->Volume = Volume;
    // Example: 3 queries have been sent and 1 answered, so WrittenAt becomes 3. Replies to queries
    // 2 and 3 see FRepliesDone at 1 and then 2, both below 3, and are skipped. Query 4's reply
    // sees 3 and is taken.
    E->WrittenAt = FQueriesSent;
  }
  // Sent after the model lock is released, so readers never wait on libpulse.
  pa_operation* Op = Render ? pa_context_set_sink_volume_by_name(FContext, Name.c_str(), &Volume, nullptr, nullptr)
                            : pa_context_set_source_volume_by_name(FContext, Name.c_str(), &Volume, nullptr, nullptr);
  if (!Op) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  Forget(Op);
  return S_OK;
}

HRESULT TPulseModel::SetMute(bool Render, const std::string& Name, bool Muted) {
  if (!FContext) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    TEntry* E = Find(Render, Name);
    if (!E) return Missing();
    E->Muted = Muted;
    E->WrittenAt = FQueriesSent;
  }
  pa_operation* Op = Render ? pa_context_set_sink_mute_by_name(FContext, Name.c_str(), Muted, nullptr, nullptr)
                            : pa_context_set_source_mute_by_name(FContext, Name.c_str(), Muted, nullptr, nullptr);
  if (!Op) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  Forget(Op);
  return S_OK;
}

// --- the connection's side ---------------------------------------------------

void TPulseModel::AttemptStarted() {
  std::lock_guard<std::mutex> Lock(FLock);
  // Counted so that WaitReady can tell attempts begun after its call from earlier ones.
  ++FAttemptsStarted;
}

template <class TStart>
void TPulseModel::Query(TStart Start) {
  pa_operation* Op = Start(FContext);
  // A query is stamped only if it was sent. InfoCallback counts one reply per query at its end, so
  // the two counters stay in step.
  if (!Op) return;  // the context is failing; its end clears everything anyway
  {
    std::lock_guard<std::mutex> Lock(FLock);
    ++FQueriesSent;
  }
  Forget(Op);
}

void TPulseModel::Attach(pa_context* Context) {
  FContext = Context;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FSources.clear();
    FSinks.clear();
    FReady = false;
    // Both counters restart with the new context; the entries they guarded were just cleared.
    FQueriesSent = FRepliesDone = 0;
    // Three parts: server info, source list and sink list.
    FSnapshotPending = 3;
  }
  // Subscribed before the lists are asked for: whatever changes after the
  // server has answered them arrives as an event.
  pa_context_set_subscribe_callback(Context, EventCallback, this);
  Forget(pa_context_subscribe(Context, SubscriptionMask, nullptr, nullptr));
  Forget(pa_context_get_server_info(Context, ServerCallback<true>, this));
  Query([this](pa_context* C) {
    return pa_context_get_source_info_list(C, InfoCallback<pa_source_info, DescribeSource, true>, this);
  });
  Query([this](pa_context* C) {
    return pa_context_get_sink_info_list(C, InfoCallback<pa_sink_info, DescribeSink, true>, this);
  });
}

void TPulseModel::Detach(bool TimedOut) {
  // Callbacks still queued for the old context compare it with FContext and do nothing.
  if (FContext) pa_context_set_subscribe_callback(FContext, nullptr, nullptr);
  FContext = nullptr;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FSources.clear();
    FSinks.clear();
    FDefaultSource.clear();
    FDefaultSink.clear();
    FReady = false;
    // A late part of an unfinished snapshot can no longer set FReady.
    FSnapshotPending = 0;
    // Every attempt started so far now counts as ended, which releases waiters whose Before is
    // below this.
    FLastAttemptEnded = FAttemptsStarted;
    FLastAttemptTimedOut = TimedOut;
  }
  FChanged.notify_all();
}

bool TPulseModel::WaitReady(std::chrono::milliseconds Timeout, const std::function<void()>& Kick) {
  uint64_t Before;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FReady) return true;
    if (FLastAttemptTimedOut) return false;
    Before = FAttemptsStarted;
  }
  Kick();
  std::unique_lock<std::mutex> Lock(FLock);
  // Example: Before is 4 and Kick starts attempt 5. If it fails, Detach sets FLastAttemptEnded to
  // 5, which is greater than 4, and the wait ends with false before Timeout.
  FChanged.wait_for(Lock, Timeout, [&] { return FReady || FLastAttemptEnded > Before; });
  return FReady;
}

void TPulseModel::SnapshotPartDone() {
  // At 0 (detached, or already complete) nothing happens; otherwise only the decrement that
  // reaches 0 goes on.
  if (FSnapshotPending == 0 || --FSnapshotPending > 0) return;
  FReady = true;
  ++FGeneration;
  FChanged.notify_all();
}

// Loop thread. Info is null at the end of a list (Eol 1) or on an error (Eol -1).
template <class TInfo, TPulseEndpointInfo (*Describe)(const TInfo&), bool Snapshot>
void TPulseModel::InfoCallback(pa_context* C, const TInfo* Info, int Eol, void* Userdata) {
  auto* M = static_cast<TPulseModel*>(Userdata);
  // Answers for a context that has since been detached or replaced are dropped.
  if (C != M->FContext) return;
  TEntries& Entries = std::is_same_v<TInfo, pa_sink_info> ? M->FSinks : M->FSources;
  std::lock_guard<std::mutex> Lock(M->FLock);
  if (Info && Eol == 0) {
    // operator[] creates the entry for a new index. A new entry has WrittenAt 0, so its first
    // reply's volume is always taken.
    TEntry& E = Entries[Info->index];
    E.Info = Describe(*Info);
    // This answer's query was sent before our last write: its volume is older.
    if (M->FRepliesDone >= E.WrittenAt) {
      E.Volume = Info->volume;
      E.Muted = Info->mute != 0;
    }
    return;
  }
  // The end of the list and an error both count as this query answered.
  ++M->FRepliesDone;
  if (Snapshot) M->SnapshotPartDone();
}

template <bool Snapshot>
void TPulseModel::ServerCallback(pa_context* C, const pa_server_info* Info, void* Userdata) {
  auto* M = static_cast<TPulseModel*>(Userdata);
  if (C != M->FContext) return;
  std::lock_guard<std::mutex> Lock(M->FLock);
  // On an error the defaults stay as they were, yet the part still counts toward the snapshot.
  if (Info) {
    M->FDefaultSource = Text(Info->default_source_name);
    M->FDefaultSink = Text(Info->default_sink_name);
  }
  if (Snapshot) M->SnapshotPartDone();
}

// Loop thread: a source or sink came, changed or went; the defaults changed;
// a card changed (the availability of its ports, which sets our endpoint
// states, is the card's).
void TPulseModel::EventCallback(pa_context* C, pa_subscription_event_type_t Type, uint32_t Index, void* Userdata) {
  auto* M = static_cast<TPulseModel*>(Userdata);
  if (C != M->FContext) return;
  const auto Facility = Type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const bool Removed = (Type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
  if (Facility == PA_SUBSCRIPTION_EVENT_SOURCE || Facility == PA_SUBSCRIPTION_EVENT_SINK) {
    const bool Sink = Facility == PA_SUBSCRIPTION_EVENT_SINK;
    if (Removed) {
      std::lock_guard<std::mutex> Lock(M->FLock);
      (Sink ? M->FSinks : M->FSources).erase(Index);
      return;
    }
    // A new or changed endpoint is re-read alone, by index, with a stamped query.
    M->Query([M, Sink, Index](pa_context* Ctx) {
      return Sink ? pa_context_get_sink_info_by_index(Ctx, Index, InfoCallback<pa_sink_info, DescribeSink, false>, M)
                  : pa_context_get_source_info_by_index(Ctx, Index,
                                                        InfoCallback<pa_source_info, DescribeSource, false>, M);
    });
  } else if (Facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // Not sent through Query: ServerCallback counts no reply, so a stamp here would put
    // FQueriesSent ahead of FRepliesDone.
    Forget(pa_context_get_server_info(C, ServerCallback<false>, M));
  } else if (Facility == PA_SUBSCRIPTION_EVENT_CARD) {
    // A card change can change the port availability of many sources and sinks, so both lists are
    // read again.
    M->Query([M](pa_context* Ctx) {
      return pa_context_get_source_info_list(Ctx, InfoCallback<pa_source_info, DescribeSource, false>, M);
    });
    M->Query([M](pa_context* Ctx) {
      return pa_context_get_sink_info_list(Ctx, InfoCallback<pa_sink_info, DescribeSink, false>, M);
    });
  }
}
