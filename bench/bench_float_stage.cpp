// The float stage on engine-sized packets: 480 frames (10 ms at 48 kHz) per
// Write, into a sink that accepts and drops the converted bytes. Throughput is
// counted in bytes of float input.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "NullSink.h"
#include "UAudioConverter.h"

namespace {

void FloatStage(benchmark::State& State) {
  const auto Channels = static_cast<uint16_t>(State.range(0));
  const int Frames = static_cast<int>(State.range(1));
  const WAVEFORMATEX Fmt = FloatRecord(48000, Channels);

  TFloatToPcmConverter Stage;
  TNullSink Sink;
  if (!Stage.SetInFormat(&Fmt)) {
    State.SkipWithError("format refused");
    return;
  }
  Stage.Next = &Sink;

  std::mt19937 Rng(1);
  std::uniform_real_distribution<float> Signal(-1.05f, 1.05f);
  std::vector<float> Packet(size_t(Frames) * Channels);
  for (float& X : Packet) X = Signal(Rng);
  const auto Bytes = static_cast<int32_t>(Packet.size() * sizeof(float));

  for (auto _ : State) {
    if (!Stage.Write(Packet.data(), Bytes)) {
      State.SkipWithError("write failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * Bytes);
}

// Stereo and 6-channel engine formats at 480 frames, and a long block to show
// the cost of the conversion alone.
BENCHMARK(FloatStage)->ArgNames({"channels", "frames"})->Args({2, 480})->Args({6, 480})->Args({1, 480})->Args({2, 48000});

}  // namespace

BENCHMARK_MAIN();
