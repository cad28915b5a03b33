/*
 * Encodes finished WAV files to MP3 by running the LAME command-line encoder as a child process.
 * FindEncoder looks in a given folder, or the program's own, before searching PATH.
 * ConvertWavToMp3 checks its input, picks a free MP3 name and builds the argument list, then
 * starts the encoder and blocks in WaitForProcess while the window keeps handling events. A
 * nonzero exit code removes any partial output, so an existing MP3 file means success.
 */
#include "UMp3.h"

#include <chrono>
#include <thread>
#include <vector>

#include "ULog.h"
#include "UMerge.h"
#include "UPaths.h"
#include "UTagged.h"
#include "os/UFileSystem.h"
#include "process/UProcess.h"

namespace {

constexpr const char* EncoderName = "lame";

void Warn(IWindowServices& Window, const std::string& Text) {
  Window.MessageBox(nullptr, "Внимание", Text, TMessageIcon::Warning);
}

}  // namespace

std::string FindEncoder(const std::string& Folder) {
  std::string Own = Folder.empty() ? ProgramDir() : Folder;
  // Adds a separator so that Own + File names a file inside the folder.
  if (Own.back() != '/') Own += '/';
  const std::string File = os::ExecutableFileName(EncoderName);
  if (FileExists(Own + File)) return Own + File;
  return os::FindExecutableOnPath(EncoderName);
}

void WaitForProcess(TProcess* Process, IWindowServices& Window) {
  Tagged("UMain.@92-157@: ", [&] {
    if (!Process) return;
    uint32_t Code;
    // K starts at 1, so the first nine passes each sleep 10 ms and the tenth hands the window its
    // events instead. ExitCode is checked after every pass.
    int K = 1;
    do {
      if (K % 10 != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      else
        Window.ProcessMessages();
      ++K;
      Code = Process->ExitCode();
    } while (Code == STILL_ACTIVE);
  });
}

std::string ConvertWavToMp3(const std::string& WavFileName, int32_t Kbps, int32_t SampleRate,
                            IWindowServices& Window, const std::string& EncoderFolder) {
  return Tagged("UMain.@93-268@: ", [&]() -> std::string {
    // A bit rate outside 8..320 or a missing WAV returns empty without warning the user.
    if (Kbps < 8 || Kbps > 320 || WavFileName.empty() || !FileExists(WavFileName)) return {};

    const std::string Encoder = FindEncoder(EncoderFolder);
    if (Encoder.empty()) {
      Warn(Window, "Не найден файл \"" + os::ExecutableFileName(EncoderName) + "\".");
      return {};
    }

    // For talk.wav this gives talk.mp3 or, if that name is taken, talk_001.mp3 and so on.
    const std::string Mp3FileName = GetUniqueFileName(ChangeFileExt(WavFileName, ".mp3"));

    // For example, 16 kbit/s gives 22050 ("22.05") and 192 gives 44100 ("44.1"). At 128 kbit/s
    // with SampleRate 48000, RateText is empty, so no --resample option is passed.
    const int32_t Rate = Kbps < 32 ? 22050 : Kbps > 160 ? 44100 : SampleRate;
    const char* RateText = Rate == 11025 ? "11.025" : Rate == 22050 ? "22.05" : Rate == 44100 ? "44.1" : "";

    // Each name is one argument whatever it holds: no shell ever sees it.
    std::vector<std::string> Argv = {Encoder, "-h", "-b", std::to_string(Kbps), "--cbr"};
    if (*RateText) {
      Argv.push_back("--resample");
      Argv.push_back(RateText);
    }
    // A relative name that begins with "-" would be read as an option.
    auto Operand = [](const std::string& Name) { return Name.rfind('-', 0) == 0 ? "./" + Name : Name; };
    Argv.push_back(Operand(WavFileName));
    Argv.push_back(Operand(Mp3FileName));
    Log().Write("ConvertWavToMp3: " + QuoteCommandLine(Argv));

    std::string Why;
    std::unique_ptr<TProcess> Process = TProcess::Start(Argv, &Why);
    if (!Process) {
      Log().Write("ConvertWavToMp3: " + Why);
      Warn(Window, "Не удалось запустить конвертор wav -> mp3.");
      return {};
    }
    WaitForProcess(Process.get(), Window);
    // An encoder that failed may have left part of a file: that is no MP3 of
    // the recording, and the callers take an existing file for success.
    const uint32_t Code = Process->ExitCode();
    // For example, an encoder killed by a signal on POSIX reports 128 + the signal number, which
    // is never 0.
    if (Code != 0) {
      Log().Write("ConvertWavToMp3: the encoder ended with code " + std::to_string(Code));
      if (FileExists(Mp3FileName) && !os::RemoveFile(Mp3FileName))
        Log().Write("ConvertWavToMp3: cannot delete " + Mp3FileName);
    }
    if (!FileExists(Mp3FileName)) Warn(Window, "Не удалось сконвертировать wav в mp3.");
    // The name is returned even when the file is missing, so the caller has to test whether it
    // exists.
    return Mp3FileName;
  });
}
