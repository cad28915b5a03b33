// The drift stage at the rate it runs in a recording: 44.1 kHz 16-bit
// stereo in packets of 10 ms, the map moved on with every packet at a ratio
// 100 parts per million off, into a sink that drops the frames. Counted in
// frames of output: the real-time share of one core is 44100 frames per
// second over the rate shown.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "NullSink.h"
#include "UDriftResampler.h"

namespace {

void DriftStage(benchmark::State& State) {
  const auto Channels = static_cast<uint16_t>(State.range(0));
  WAVEFORMATEX F{};
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = Channels;
  F.nSamplesPerSec = 44100;
  F.wBitsPerSample = 16;
  F.nBlockAlign = uint16_t(2 * Channels);
  TNullSink Sink;
  TDriftResampler D;
  D.Reset(F, &Sink);
  std::vector<int16_t> Packet(441 * Channels);
  for (size_t I = 0; I < Packet.size(); ++I) Packet[I] = int16_t(10000 * std::sin(double(I) * 0.05));
  double In = 0, Out = 0;
  for (auto _ : State) {
    D.Write(Packet.data(), int32_t(Packet.size() * 2));
    In += 441;
    Out += 441 * (1 + 1e-4);
    D.Map(In, Out);
  }
  State.SetItemsProcessed(int64_t(D.OutputFrames()));
}
BENCHMARK(DriftStage)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
