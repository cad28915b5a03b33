#include "PulseAudio.h"

#include "PulseConnection.h"
#include "PulseEndpoints.h"

namespace {

class TPulseAudioSystem : public IAudioSystem {
public:
  // Connects (again) when there is no live connection, so that a server that
  // went away and came back is found by the next caller.
  HRESULT CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) override {
    Enumerator.reset();
    auto Connection = TPulseConnection::Instance();
    if (!Connection) return E_FAIL;
    {
      TPulseLock Lock(*Connection);
      if (!Connection->Connect()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    Enumerator = MakePulseEnumerator(std::move(Connection));
    return S_OK;
  }
};

}  // namespace

std::shared_ptr<IAudioSystem> CreatePulseAudioSystem() { return std::make_shared<TPulseAudioSystem>(); }
