/*
 * POSIX versions of the temporary folder and the small file helpers. The folder is made by mkdtemp
 * under TMPDIR (or /tmp) and removed with everything in it by the destructor. The readers return
 * whatever bytes the stream gives, so a file that cannot be opened reads as empty.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TTempDir::TTempDir() {
  const char* Base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp rewrites the six X's in place, which is why the
  // string's own buffer is passed.
  std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/vocatra-test-XXXXXX";
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Pattern + "/";
}

TTempDir::~TTempDir() {
  std::error_code Ec;
  // Errors go into Ec, so the destructor never throws, even when the folder is already gone.
  std::filesystem::remove_all(FPath, Ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& FileName, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::string ReadFileText(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

uint32_t ReadLE32(const std::vector<uint8_t>& B, size_t O) {
  // at() throws std::out_of_range when fewer than four bytes remain from O.
  return uint32_t(B.at(O)) | uint32_t(B.at(O + 1)) << 8 | uint32_t(B.at(O + 2)) << 16 | uint32_t(B.at(O + 3)) << 24;
}

uint16_t ReadLE16(const std::vector<uint8_t>& B, size_t O) {
  return uint16_t(B.at(O) | B.at(O + 1) << 8);
}
