#include "PulseAudio.h"

#include <chrono>

#include "PulseConnection.h"
#include "PulseEndpoints.h"

namespace {

thread_local int InitCount = 0;

class TPulseAudioSystem : public IAudioSystem {
public:
  // From the snapshot of the server's endpoints the connection keeps; without
  // one (the first use in the process, the server gone or not answering) it
  // asks for a connect attempt and fails at once: a server that accepts and
  // then does not answer must not hold up the window that asks every two
  // seconds.
  HRESULT CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) override {
    Enumerator.reset();
    auto Connection = TPulseConnection::Instance();
    if (!Connection) return E_FAIL;
    if (!Connection->WaitForServer(std::chrono::milliseconds(0))) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    Enumerator = MakePulseEnumerator(std::move(Connection));
    return S_OK;
  }

  // One connect attempt, bounded: a missing server refuses at once, so the
  // wait is long only for a server that is just starting.
  bool WaitReady(std::chrono::milliseconds Timeout) override {
    auto Connection = TPulseConnection::Instance();
    return Connection && Connection->WaitForServer(Timeout);
  }

  uint64_t Generation() const override {
    auto Connection = TPulseConnection::Instance();
    return Connection ? Connection->Model().Generation() : 0;
  }
};

}  // namespace

std::shared_ptr<IAudioSystem> CreatePulseAudioSystem() { return std::make_shared<TPulseAudioSystem>(); }

std::shared_ptr<IAudioSystem> CreateDefaultAudioSystem() { return CreatePulseAudioSystem(); }

// The sound server needs no per-thread set-up; the count is kept so that
// unbalanced calls stay harmless, as callers ignore both results.
HRESULT CoInitialize(void*) { return ++InitCount == 1 ? S_OK : S_FALSE; }
void CoUninitialize() {
  if (InitCount > 0) --InitCount;
}
