// Converts a WAV file to 16-bit PCM WAV at another rate through
// TAudioConverter, fed in packets as the capture thread feeds it; or measures
// the SINAD of a tone in a 16-bit WAV file.
//   tool_convert [--rate Hz] [--packet frames] <out.wav> <in.wav>
//   tool_convert --sinad <Hz> <file.wav>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "UAudioConverter.h"

namespace {

// A read-only view of a mapped WAV file: Base and Length cover the whole mapping, while Data and
// DataSize point into it at the data chunk's samples.
struct TMappedWav {
  const uint8_t* Base = nullptr;
  size_t Length = 0;
  std::vector<uint8_t> Format;  // the whole fmt record, cbSize 0 when the chunk has 16 bytes
  const uint8_t* Data = nullptr;
  size_t DataSize = 0;
};

// Reads four bytes as a little-endian value; the top byte is widened to uint32_t first so the
// shift by 24 does not go through a signed int.
uint32_t Le32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

// Walks the RIFF chunks from offset 12 and succeeds only on reaching a data chunk after a usable
// fmt chunk; a data chunk met before any fmt chunk makes it fail.
bool MapWav(const char* Name, TMappedWav& W) {
  const int Fd = open(Name, O_RDONLY);
  if (Fd < 0) return false;
  struct stat St {};
  fstat(Fd, &St);
  W.Length = size_t(St.st_size);
  void* P = mmap(nullptr, W.Length, PROT_READ, MAP_PRIVATE, Fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(Fd);
  if (P == MAP_FAILED) return false;
  madvise(P, W.Length, MADV_SEQUENTIAL);
  W.Base = static_cast<const uint8_t*>(P);
  if (W.Length < 12 || std::memcmp(W.Base, "RIFF", 4) != 0 || std::memcmp(W.Base + 8, "WAVE", 4) != 0) return false;
  for (size_t Pos = 12; Pos + 8 <= W.Length;) {
    const uint32_t Size = Le32(W.Base + Pos + 4);
    const uint8_t* Body = W.Base + Pos + 8;
    if (std::memcmp(W.Base + Pos, "fmt ", 4) == 0 && Size >= 16) {
      W.Format.assign(Body, Body + Size);
      // A 16-byte fmt chunk is zero-padded so that reading a whole WAVEFORMATEX through
      // Format.data() stays inside the vector.
      if (Size < sizeof(WAVEFORMATEX)) W.Format.resize(sizeof(WAVEFORMATEX), 0);
    } else if (std::memcmp(W.Base + Pos, "data", 4) == 0) {
      W.Data = Body;
      // Clamps a declared size that runs past the end of the file; with Length 1000 and the chunk
      // body at 44, at most 956 bytes are used.
      W.DataSize = std::min<size_t>(Size, W.Length - (Pos + 8));
      return !W.Format.empty();
    }
    // Chunks are padded to even sizes: a 17-byte chunk moves Pos on by 8 + 17 + 1 = 26.
    Pos += 8 + Size + (Size & 1);
  }
  return false;
}

int Sinad(double Freq, const char* Name) {
  TMappedWav W;
  if (!MapWav(Name, W)) {
    std::fprintf(stderr, "cannot read %s\n", Name);
    return 2;
  }
  const auto* F = reinterpret_cast<const WAVEFORMATEX*>(W.Format.data());
  if (F->wBitsPerSample != 16) {
    std::fprintf(stderr, "%s is not 16-bit\n", Name);
    return 2;
  }
  // A trailing partial frame is dropped.
  const size_t Frames = W.DataSize / F->nBlockAlign;
  const double Rate = F->nSamplesPerSec;
  // Least squares a·cos + b·sin + c over the middle of channel 0, away from the edges.
  const size_t From = size_t(Rate), To = Frames > 2 * size_t(Rate) ? Frames - size_t(Rate) : Frames;
  double M[3][3] = {}, V[3] = {};
  // Reads the first two bytes of a frame, which is channel 0.
  auto Sample = [&](size_t I) {
    int16_t S;
    std::memcpy(&S, W.Data + I * F->nBlockAlign, 2);
    return double(S);
  };
  const double Wr = 2 * std::numbers::pi * Freq / Rate;
  // Builds the normal equations M·p = V of the least-squares fit over the basis cos, sin and 1.
  for (size_t I = From; I < To; ++I) {
    const double B[3] = {std::cos(Wr * double(I)), std::sin(Wr * double(I)), 1};
    for (int R = 0; R < 3; ++R) {
      V[R] += Sample(I) * B[R];
      for (int C = 0; C < 3; ++C) M[R][C] += B[R] * B[C];
    }
  }
  auto Det = [](const double A[3][3]) {
    return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
           A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  };
  double P[3];
  // Solves by Cramer's rule: P[K] is the determinant of M with column K replaced by V, divided by
  // det M.
  for (int K = 0; K < 3; ++K) {
    double T[3][3];
    for (int R = 0; R < 3; ++R)
      for (int C = 0; C < 3; ++C) T[R][C] = C == K ? V[R] : M[R][C];
    P[K] = Det(T) / Det(M);
  }
  double Res = 0;
  for (size_t I = From; I < To; ++I) {
    const double E = Sample(I) - (P[0] * std::cos(Wr * double(I)) + P[1] * std::sin(Wr * double(I)) + P[2]);
    Res += E * E;
  }
  const double A = std::hypot(P[0], P[1]);
  // Prints the fitted tone's power A²/2 over the mean squared residual in dB; A = 10000 with
  // residual RMS 1 gives 77.0.
  std::printf("%.1f\n", 10 * std::log10(A * A / 2 / (Res / double(To - From))));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t OutRate = 44100;
  size_t Packet = 480;
  int I = 1;
  // --sinad is taken only with exactly three arguments after the program name.
  if (argc == 4 && std::strcmp(argv[1], "--sinad") == 0) return Sinad(std::atof(argv[2]), argv[3]);
  // Options are consumed in name-value pairs while an argument starts with '-'; an unknown name is
  // skipped together with its value.
  for (; I + 1 < argc && argv[I][0] == '-'; I += 2) {
    if (std::strcmp(argv[I], "--rate") == 0) OutRate = uint32_t(std::atol(argv[I + 1]));
    if (std::strcmp(argv[I], "--packet") == 0) Packet = size_t(std::atol(argv[I + 1]));
  }
  if (argc - I != 2 || Packet == 0) {
    std::fprintf(stderr, "usage: %s [--rate Hz] [--packet frames] <out.wav> <in.wav>\n       %s --sinad <Hz> <file.wav>\n",
                 argv[0], argv[0]);
    return 2;
  }
  const auto T0 = std::chrono::steady_clock::now();
  TMappedWav In;
  if (!MapWav(argv[I + 1], In)) {
    std::fprintf(stderr, "cannot read %s\n", argv[I + 1]);
    return 2;
  }
  const auto* InFmt = reinterpret_cast<const WAVEFORMATEX*>(In.Format.data());
  WAVEFORMATEX OutFmt{};
  // Mono input stays mono; anything wider becomes stereo.
  FillPcmFormat(OutRate, InFmt->nChannels < 2 ? InFmt->nChannels : uint16_t(2), 16, &OutFmt);

  TAudioConverter C;
  if (!C.SetInFormat(InFmt) || !C.SetOutFormat(&OutFmt) || !C.SetOutFileName(argv[I])) {
    std::fprintf(stderr, "cannot set the converter up for %s\n", argv[I]);
    return 1;
  }
  // Packets are whole frames; the last one may be shorter.
  const size_t PacketBytes = Packet * InFmt->nBlockAlign;
  for (size_t Pos = 0; Pos < In.DataSize; Pos += PacketBytes) {
    const size_t N = std::min(PacketBytes, In.DataSize - Pos);
    if (!C.Write(In.Data + Pos, int32_t(N))) {
      std::fprintf(stderr, "conversion failed: %s\n", C.GetLastError().c_str());
      return 1;
    }
  }
  if (!C.Finish()) {
    std::fprintf(stderr, "cannot complete %s\n", argv[I]);
    return 1;
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  const double Audio = double(In.DataSize / InFmt->nBlockAlign) / InFmt->nSamplesPerSec;
  std::printf("%.1f s of audio in %.3f s: %.0f x real time\n", Audio, Seconds, Audio / Seconds);
  return 0;
}
