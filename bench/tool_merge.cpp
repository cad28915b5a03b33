// Side-by-side helper for bench/merge_vs_sox.sh.
//   tool_merge OUT IN...          merges the inputs into OUT with MergeWavFiles
//   tool_merge --copy OUT IN...   the I/O floor of a merge: reads every input
//                                 whole and writes as many bytes as the
//                                 longest input to OUT, in MergeBlockSize blocks
// Prints nothing on success; exits 1 on failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "UMerge.h"
#include "UTagged.h"

namespace {

class TNoWindow : public IWindowServices {
public:
  int MessageBox(const void*, const std::string& Caption, const std::string& Text, TMessageIcon) override {
    std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
    return IDOK;
  }
  void ProcessMessages() override {}
};

int Copy(const std::string& Out, const std::vector<std::string>& Inputs) {
  std::vector<char> Block(MergeBlockSize);
  off_t Longest = 0;
  for (const auto& Name : Inputs) {
    int Fd = open(Name.c_str(), O_RDONLY);
    if (Fd < 0) return 1;
    off_t Total = 0;
    for (ssize_t N; (N = read(Fd, Block.data(), Block.size())) > 0;) Total += N;
    close(Fd);
    if (Total > Longest) Longest = Total;
  }
  int Fd = open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0) return 1;
  for (off_t Left = Longest; Left > 0;) {
    size_t N = Left < off_t(Block.size()) ? size_t(Left) : Block.size();
    if (write(Fd, Block.data(), N) != ssize_t(N)) return 1;
    Left -= off_t(N);
  }
  close(Fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  bool CopyOnly = !Args.empty() && Args[0] == "--copy";
  if (CopyOnly) Args.erase(Args.begin());
  if (Args.size() < 2) {
    std::fprintf(stderr, "usage: tool_merge [--copy] OUT IN...\n");
    return 2;
  }
  const std::string Out = Args[0];
  const std::vector<std::string> Inputs(Args.begin() + 1, Args.end());
  if (CopyOnly) return Copy(Out, Inputs);
  try {
    TNoWindow Window;
    return MergeWavFiles(Inputs, Out, false, Window) == Out ? 0 : 1;
  } catch (const EVocatraError& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
}
