// The cost of one level-meter tick (tmrAmplitudeTimer, every 50 ms) with
// eight device rows, on the simulated back end (eight endpoints giving sines,
// so the capture threads keep changing the levels). Run by bench/app_meter.sh.
//
//   BM_MeterTick          the tick alone: eight level reads, eight gauges set
//   BM_MeterTickAndPaint  the tick and the repaint of all eight meters
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "AppTestSupport.h"
#include "UGauge.h"

namespace {

TSimWindow& Window() {
  static TSimWindow* Instance = [] {
    auto* S = new TSimWindow;
    for (int I = 0; I < 7; ++I) {
      TSimEndpoint E;
      E.Id = W("mic" + std::to_string(I));
      E.Name = W("Microphone " + std::to_string(I));
      E.Adapter = W("Adapter " + std::to_string(I));
      E.Signal = TSimSignal::Sine(200.0 + 100 * I, 0.5f);
      S->Sim->AddEndpoint(E);
    }
    TSimEndpoint Out;
    Out.Id = L"out";
    Out.Name = L"Speakers";
    Out.Adapter = L"Output";
    Out.Flow = eRender;
    Out.Signal = TSimSignal::Sine(1000.0, 0.5f);
    S->Sim->AddEndpoint(Out);
    S->Sim->SetDefault(eRender, L"out");
    auto& F = S->Open();
    F.tmrAmplitude->stop();  // the benchmark drives the ticks
    F.show();
    if (!QTest::qWaitForWindowExposed(&F)) std::abort();
    QTest::qWait(200);
    return S;
  }();
  return *Instance;
}

void BM_MeterTick(benchmark::State& State) {
  auto& F = *Window().Frm;
  if (F.DevicePanels().size() != 8) State.SkipWithError("expected eight rows");
  for (auto _ : State) F.tmrAmplitudeTimer();
  State.counters["rows"] = static_cast<double>(F.DevicePanels().size());
}
BENCHMARK(BM_MeterTick)->Unit(benchmark::kMicrosecond);

void BM_MeterTickAndPaint(benchmark::State& State) {
  auto& F = *Window().Frm;
  for (auto _ : State) {
    State.PauseTiming();
    for (const auto& R : F.DevicePanels()) R.Meter->SetProgress(0);
    QApplication::processEvents();
    State.ResumeTiming();
    F.tmrAmplitudeTimer();
    QApplication::processEvents();  // paints the eight meters
  }
}
BENCHMARK(BM_MeterTickAndPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Window().Close();
  return 0;
}
