// A recorder for the host tool's tests under Wine: the host window of the
// real recorder (THostWindow) with a handler that writes down every request
// it is asked, one UTF-8 line each, into the file named by
// VOCATRA_TEST_RECORDER_LOG. A start creates its file (so a stop has a
// result name naming a real file), a stop returns the name of the last
// start, as the recorder's result name names the files of its last
// recording. It ends on quit, or when its watch finds no host, or on a close
// while no host runs.
//
//   host-test-recorder.exe ARG    (title "Kelto Vocatra [ARG]")
#include <windows.h>

#include <cstdio>
#include <string>

#include "UHostProtocol.h"
#include "UHostWindow.h"

namespace {

std::wstring Wide(std::string_view Utf8) {
  const std::u16string U = Utf8ToUtf16(Utf8);
  return std::wstring(U.begin(), U.end());
}

std::string Utf8(std::wstring_view W) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(W.data()), W.size()));
}

class TRecordingHandler : public IHostRequests {
public:
  explicit TRecordingHandler(const std::wstring& LogFile)
      : FLog(CreateFileW(LogFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~TRecordingHandler() override {
    if (FFile != INVALID_HANDLE_VALUE) CloseHandle(FFile);
    if (FLog != INVALID_HANDLE_VALUE) CloseHandle(FLog);
  }

  void Write(const std::string& Line) {
    const std::string L = Line + "\n";
    DWORD Done = 0;
    if (FLog != INVALID_HANDLE_VALUE) WriteFile(FLog, L.data(), DWORD(L.size()), &Done, nullptr);
  }

  void Start(const std::string& FileName) override {
    Write("start " + FileName);
    if (FFile != INVALID_HANDLE_VALUE) return;  // recording: only the name changes
    FFile = CreateFileW(Wide(FileName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (FFile == INVALID_HANDLE_VALUE) {
      Write("cannot create " + FileName + " (error " + std::to_string(GetLastError()) + ")");
      return;
    }
    DWORD Done = 0;
    WriteFile(FFile, "RIFF", 4, &Done, nullptr);
    FResultName = FileName;
  }
  std::string Stop() override {
    Write("stop");
    if (FFile != INVALID_HANDLE_VALUE) CloseHandle(FFile);
    FFile = INVALID_HANDLE_VALUE;
    return FResultName;
  }
  void Quit() override {
    Write("quit");
    PostQuitMessage(0);
  }
  void Show(uint32_t Flags) override { Write("show " + std::to_string(Flags)); }
  void Hide() override { Write("hide"); }
  int32_t Version() override {
    Write("version");
    return VersionNumber("2.2.0.19");
  }
  void Abort() override { Write("abort"); }
  void Refresh() override { Write("refresh"); }
  void Refused(uint32_t Number, const std::string& Why) override {
    char N[16];
    std::snprintf(N, sizeof N, "0x%04X", unsigned(Number));
    Write(std::string("refused ") + N + " " + Why);
  }
  void CloseRequested() override {
    Write("close");
    if (!THostWindow::HostRunning()) PostQuitMessage(0);
  }
  void HostGone() override {
    Write("host gone");
    PostQuitMessage(0);
  }

private:
  HANDLE FLog;
  HANDLE FFile = INVALID_HANDLE_VALUE;
  std::string FResultName;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: host-test-recorder ARG\n", stderr);
    return 2;
  }
  wchar_t LogFile[32768];
  const DWORD N = GetEnvironmentVariableW(L"VOCATRA_TEST_RECORDER_LOG", LogFile, 32768);
  TRecordingHandler Handler(N ? std::wstring(LogFile, N) : std::wstring(L"NUL"));
  THostWindow Window(Handler);
  std::string Error;
  if (!Window.Open(RecorderTitle(Utf8(argv[1])), Error)) {
    std::fprintf(stderr, "host-test-recorder: %s\n", Error.c_str());
    return 1;
  }
  Window.WatchHost(true);
  Handler.Write("open");
  MSG M;
  while (GetMessageW(&M, nullptr, 0, 0) > 0) {
    TranslateMessage(&M);
    DispatchMessageW(&M);
  }
  Window.Close();
  Handler.Write("end");
  return 0;
}
