#include "CoreAudio.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/USystem.h"

bool operator==(const PROPERTYKEY& A, const PROPERTYKEY& B) {
  return A.pid == B.pid && std::memcmp(&A.fmtid, &B.fmtid, sizeof(GUID)) == 0;
}

namespace {
std::mutex SystemLock;
std::shared_ptr<IAudioSystem> CurrentSystem;  // null: the sound server
thread_local int InitCount = 0;
}  // namespace

void SetAudioSystem(std::shared_ptr<IAudioSystem> System) {
  std::lock_guard<std::mutex> Lock(SystemLock);
  CurrentSystem = std::move(System);
}

std::shared_ptr<IAudioSystem> GetAudioSystem() {
  std::lock_guard<std::mutex> Lock(SystemLock);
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

// The interfaces need no per-thread set-up here; the count is kept so that
// unbalanced calls stay harmless, as callers ignore both results.
HRESULT CoInitialize(void*) { return ++InitCount == 1 ? S_OK : S_FALSE; }
void CoUninitialize() {
  if (InitCount > 0) --InitCount;
}

void* CoTaskMemAlloc(size_t Size) { return std::malloc(Size); }
void CoTaskMemFree(void* Block) { std::free(Block); }
