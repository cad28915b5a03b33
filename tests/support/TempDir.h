// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>
#include <cstdint>

class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }  // with a trailing "/"
  std::string operator/(const std::string& Name) const { return FPath + Name; }

private:
  std::string FPath;
};

std::vector<uint8_t> ReadFileBytes(const std::string& FileName);
void WriteFileBytes(const std::string& FileName, const std::vector<uint8_t>& Bytes);
std::string ReadFileText(const std::string& FileName);
uint32_t ReadLE32(const std::vector<uint8_t>& Bytes, size_t Offset);
uint16_t ReadLE16(const std::vector<uint8_t>& Bytes, size_t Offset);
