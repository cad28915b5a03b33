/*
 * Windows versions of the temporary folder and the file helpers, with the same interface as the
 * POSIX ones. Every name is taken as UTF-8 and turned into a wide path before it reaches the
 * streams or the file system. The folder is named from the process id and a random number under
 * the user's temporary path. Path() hands it back with '/' separators.
 */
#include "TempDir.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "Utf8.h"

// Names are UTF-8 and may hold '/' (the engine's separator): the streams and
// the file system take them as wide paths, so that Cyrillic names work.
namespace {

std::filesystem::path PathOf(const std::string& FileName) { return std::filesystem::path(Utf8ToWide(FileName)); }

}  // namespace

TTempDir::TTempDir() {
  wchar_t Base[MAX_PATH + 1] = {};
  // GetTempPathW returns the length without the terminating null, or the size it would need when
  // the buffer is too small. That is why N above MAX_PATH is a failure. The path it gives ends
  // with a backslash.
  const DWORD N = ::GetTempPathW(MAX_PATH + 1, Base);
  if (N == 0 || N > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::wstring Root(Base, N);
  std::random_device Seed;
  // At most 100 names are tried. Only a clash with an existing folder leads to another try; any
  // other error gives up at once and throws.
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    const std::wstring Name = Root + L"vocatra-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(Seed() % 1000000);
    if (::CreateDirectoryW(Name.c_str(), nullptr)) {
      std::string Path = WideToUtf8(Name);
      // Backslashes become '/' so that Path() and operator/ build paths the same way as on POSIX.
      for (char& C : Path)
        if (C == '\\') C = '/';
      FPath = Path + "/";
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
  std::error_code Ec;
  // Goes through PathOf so that folders with non-ASCII names are removed too.
  std::filesystem::remove_all(PathOf(FPath), Ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& FileName) {
  std::ifstream In(PathOf(FileName), std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& FileName, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(PathOf(FileName), std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::string ReadFileText(const std::string& FileName) {
  std::ifstream In(PathOf(FileName), std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

uint32_t ReadLE32(const std::vector<uint8_t>& B, size_t O) {
  return uint32_t(B.at(O)) | uint32_t(B.at(O + 1)) << 8 | uint32_t(B.at(O + 2)) << 16 | uint32_t(B.at(O + 3)) << 24;
}

uint16_t ReadLE16(const std::vector<uint8_t>& B, size_t O) {
  return uint16_t(B.at(O) | B.at(O + 1) << 8);
}
