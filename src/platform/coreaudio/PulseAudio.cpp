// Placeholder until the libpulse back end lands: no server is reachable.
#include "PulseAudio.h"

namespace {
class TNoServer : public IAudioSystem {
public:
  HRESULT CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) override {
    Enumerator.reset();
    return AUDCLNT_E_SERVICE_NOT_RUNNING;
  }
};
}  // namespace

std::shared_ptr<IAudioSystem> CreatePulseAudioSystem() { return std::make_shared<TNoServer>(); }
