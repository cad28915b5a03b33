/*
 * Holds the process-wide back end behind one mutex and routes the free functions through it:
 * CoCreateInstance and AudioClockNow ask GetAudioSystem, which makes the default back end on first
 * use or after SetAudioSystem(null).
 */
#include "CoreAudio.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/USystem.h"

bool operator==(const PROPERTYKEY& A, const PROPERTYKEY& B) {
  // Equal only when pid and all 16 GUID bytes match.
  return A.pid == B.pid && std::memcmp(&A.fmtid, &B.fmtid, sizeof(GUID)) == 0;
}

namespace {
std::mutex SystemLock;
std::shared_ptr<IAudioSystem> CurrentSystem;  // null: the sound server
}  // namespace

void SetAudioSystem(std::shared_ptr<IAudioSystem> System) {
  std::lock_guard<std::mutex> Lock(SystemLock);
  CurrentSystem = std::move(System);
}

std::shared_ptr<IAudioSystem> GetAudioSystem() {
  std::lock_guard<std::mutex> Lock(SystemLock);
  // Made under the lock, so concurrent first calls create only one default back end.
  if (!CurrentSystem) CurrentSystem = CreateDefaultAudioSystem();
  return CurrentSystem;
}

REFERENCE_TIME SteadyClockNow() { return os::MachineClockNow(); }

REFERENCE_TIME IAudioSystem::Now() const { return SteadyClockNow(); }

REFERENCE_TIME AudioClockNow() { return GetAudioSystem()->Now(); }

HRESULT CoCreateInstance(uint32_t /*ClsCtx*/, std::shared_ptr<IMMDeviceEnumerator>& Enumerator) {
  Enumerator.reset();
  auto System = GetAudioSystem();
  if (!System) return E_FAIL;
  return System->CreateEnumerator(Enumerator);
}

void* CoTaskMemAlloc(size_t Size) { return std::malloc(Size); }
void CoTaskMemFree(void* Block) { std::free(Block); }
