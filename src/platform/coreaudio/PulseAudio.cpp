#include "PulseAudio.h"

#include <chrono>

#include "PulseConnection.h"
#include "PulseEndpoints.h"

namespace {

class TPulseAudioSystem : public IAudioSystem {
public:
  // Fails at once while the server is known to be gone; otherwise, without a
  // snapshot of the server (the first use in the process, or the server went
  // away), waits for one connect attempt, bounded: a missing server refuses
  // at once, so the wait is long only for a server that is just starting.
  HRESULT CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) override {
    Enumerator.reset();
    auto Connection = TPulseConnection::Instance();
    if (!Connection) return E_FAIL;
    if (!Connection->WaitForServer(FirstSnapshotTimeout)) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    Enumerator = MakePulseEnumerator(std::move(Connection));
    return S_OK;
  }

  uint64_t Generation() const override {
    auto Connection = TPulseConnection::Instance();
    return Connection ? Connection->Model().Generation() : 0;
  }

private:
  static constexpr std::chrono::milliseconds FirstSnapshotTimeout{3000};
};

}  // namespace

std::shared_ptr<IAudioSystem> CreatePulseAudioSystem() { return std::make_shared<TPulseAudioSystem>(); }
