// package_tool_endpoint_id NAME...: prints, one line each, the ID of the one
// active capture endpoint of each NAME (its description, as the window lists
// it), as the program's "CheckedDevices" setting holds it (UTF-8). The
// installer's test ticks endpoints with it: the IDs are Wine's own and differ
// from one prefix to the next. Exit code 1 when a name matches no endpoint or
// several.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CoreAudio.h"
#include "Utf8.h"

namespace {

std::wstring Description(IMMDevice& D) {
  std::shared_ptr<IPropertyStore> S;
  PROPVARIANT V;
  if (FAILED(D.OpenPropertyStore(STGM_READ, S)) || !S || FAILED(S->GetValue(PKEY_Device_DeviceDesc, &V))) return {};
  return V.vt == VT_LPWSTR ? V.pwszVal : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: package_tool_endpoint_id NAME...\n");
    return 2;
  }
  CoInitialize(nullptr);
  // The endpoints come from the sound server a moment after the back end starts.
  if (!GetAudioSystem()->WaitReady(std::chrono::seconds(20))) {
    std::fprintf(stderr, "package_tool_endpoint_id: the audio endpoints did not come\n");
    return 1;
  }
  std::shared_ptr<IMMDeviceEnumerator> E;
  std::shared_ptr<IMMDeviceCollection> C;
  uint32_t N = 0;
  if (FAILED(CoCreateInstance(CLSCTX_INPROC_SERVER, E)) || !E ||
      FAILED(E->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, C)) || !C || FAILED(C->GetCount(&N))) {
    std::fprintf(stderr, "package_tool_endpoint_id: no capture endpoints to list\n");
    return 1;
  }
  struct TEndpoint {
    std::string Name, Id;
  };
  std::vector<TEndpoint> All;
  for (uint32_t I = 0; I < N; ++I) {
    std::shared_ptr<IMMDevice> D;
    std::wstring Id;
    if (C->Item(I, D) == S_OK && D && SUCCEEDED(D->GetId(Id)))
      All.push_back({WideToUtf8(Description(*D)), WideToUtf8(Id)});
  }
  int Exit = 0;
  for (int A = 1; A < argc; ++A) {
    const std::string Name = WideToUtf8(argv[A]);
    std::vector<std::string> Ids;
    for (const TEndpoint& T : All)
      if (T.Name == Name) Ids.push_back(T.Id);
    if (Ids.size() == 1) {
      std::printf("%s\n", Ids.front().c_str());
      continue;
    }
    std::fprintf(stderr, "package_tool_endpoint_id: %zu capture endpoints are named \"%s\"; there are:\n", Ids.size(),
                 Name.c_str());
    for (const TEndpoint& T : All) std::fprintf(stderr, "  %s\t%s\n", T.Name.c_str(), T.Id.c_str());
    Exit = 1;
  }
  CoUninitialize();
  return Exit;
}
