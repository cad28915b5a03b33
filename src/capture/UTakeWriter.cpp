#include "UTakeWriter.h"

#include <algorithm>
#include <cmath>

#include "UDriftResampler.h"

namespace {

// Frames of a stream before the start that wait for the model, at most.
constexpr uint64_t HeldSeconds = 10;
// Frames without a single observation after which a take stops waiting for
// one: the stream gives none.
constexpr uint64_t ClocklessSeconds = 3;
// Frames fed ahead of the first one at the start instant, so that the drift
// stage's taps have audio rather than silence behind the file's first frame.
constexpr uint64_t LeadOutputFrames = 2 * TDriftResampler::HalfTaps;

}  // namespace

TTakeWriter::TTakeWriter(TAudioConverter& Converter, const TClockModel& Model, const WAVEFORMATEX& MixFormat,
                         TWriteFailed OnWriteFailed)
    : FConverter(Converter),
      FModel(Model),
      FRate(std::max<uint32_t>(1, MixFormat.nSamplesPerSec)),
      FAlign(std::max<uint32_t>(1, MixFormat.nBlockAlign)),
      FOutRate(44100),
      FOnWriteFailed(std::move(OnWriteFailed)) {}

void TTakeWriter::Begin(REFERENCE_TIME StartAt) {
  Clear();
  FActive = true;
  FStartAt = StartAt;
}

void TTakeWriter::Clear() {
  FActive = false;
  FStartAt = NoInstant;
  FStopKnown = false;
  FStopAt = NoInstant;
  FComplete = false;
  FStarted = false;
  FClockless = false;
  FAnchor = 0;
  FHeld.clear();
  FHeldFrames = 0;
  FNextPosition = 0;
  FInput = 0;
  FPlaces.clear();
  FToldPosition = 0;
  FToldAny = false;
  FSteps.clear();
}

void TTakeWriter::End(REFERENCE_TIME StopAt) {
  if (!FActive || FComplete) return;
  FStopKnown = true;
  FStopAt = StopAt;
  if (!Timed() || StopAt == NoInstant) {
    Finalise();
    return;
  }
  // Known now, so that no frame past it is made while the last ones come.
  FConverter.EndOutputAt(OutputFrames());
}

uint64_t TTakeWriter::OutputFrames() const {
  return uint64_t(std::max<int64_t>(0, std::llround(double(FStopAt - FStartAt) * FOutRate / 1e7)));
}

void TTakeWriter::Step(const TClockStep& Step) {
  if (FActive && Timed()) FSteps.push_back(Step);
}

double TTakeWriter::OutputOf(double Position) const {
  if (FClockless) return (Position - double(FAnchor)) * FOutRate / FRate;
  return (FModel.InstantOf(Position) - double(FStartAt)) * FOutRate / 1e7;
}

double TTakeWriter::StopPosition() const {
  if (FClockless) return double(FAnchor) + double(FStopAt - FStartAt) * FRate / 1e7;
  return FModel.PositionAt(double(FStopAt));
}

void TTakeWriter::Push(uint64_t Position, const uint8_t* Data, uint32_t Frames) {
  if (!FActive || FComplete || Frames == 0) return;
  if (!Timed()) {
    if (!FStarted) {
      FStarted = true;
      FNextPosition = Position;
    }
    Feed(Position, Data, Frames);
    return;
  }
  if (!FStarted) {
    THeld H{Position, {}, Frames};
    if (Data) H.Data.assign(Data, Data + size_t(Frames) * FAlign);
    FHeld.push_back(std::move(H));
    FHeldFrames += Frames;
    while (FHeldFrames > HeldSeconds * FRate && FHeld.size() > 1) {
      FHeldFrames -= FHeld.front().Frames;
      FHeld.pop_front();
    }
    TryStart(false);
  } else {
    Feed(Position, Data, Frames);
  }
  if (FStopKnown && FStarted && double(FNextPosition) > std::ceil(StopPosition())) Finalise();
}

bool TTakeWriter::TryStart(bool Force) {
  if (FStarted) return true;
  if (!FModel.HasObservations()) {
    if (!Force && FHeldFrames < ClocklessSeconds * FRate) return false;
    // Nothing to place by: the first frame that came stands at the start
    // (and with none the stop pads the file to its length).
    FStarted = true;
    if (FHeld.empty()) return true;
    FClockless = true;
    FAnchor = FNextPosition = FHeld.front().Position;
    std::deque<THeld> Held;
    Held.swap(FHeld);
    FHeldFrames = 0;
    for (const auto& H : Held) Feed(H.Position, H.Data.empty() ? nullptr : H.Data.data(), H.Frames);
    return true;
  }
  if (!Force && !FModel.Ready()) return false;
  const double StartPosition = FModel.PositionAt(double(FStartAt));
  const uint64_t Lead = (LeadOutputFrames * FRate + FOutRate - 1) / FOutRate + 1;
  const double First = std::max(0.0, std::ceil(StartPosition) - double(Lead));
  const auto From = uint64_t(First);
  while (!FHeld.empty() && FHeld.front().Position + FHeld.front().Frames <= From) {
    FHeldFrames -= FHeld.front().Frames;
    FHeld.pop_front();
  }
  // The start lies ahead of what has come: wait for it.
  if (FHeld.empty() || (!Force && double(FHeld.back().Position + FHeld.back().Frames) <= StartPosition)) return false;
  FStarted = true;
  FNextPosition = std::max(From, FHeld.front().Position);
  std::deque<THeld> Held;
  Held.swap(FHeld);
  FHeldFrames = 0;
  for (const auto& H : Held) Feed(H.Position, H.Data.empty() ? nullptr : H.Data.data(), H.Frames);
  return true;
}

void TTakeWriter::Feed(uint64_t Position, const uint8_t* Data, uint32_t Frames) {
  if (Position + Frames <= FNextPosition) return;
  if (Position < FNextPosition) {
    const uint64_t Skip = FNextPosition - Position;
    if (Data) Data += size_t(Skip) * FAlign;
    Frames -= uint32_t(Skip);
    Position = FNextPosition;
  }
  uint64_t Count = Frames;
  if (Timed() && FStopKnown) {
    // Nothing past the stop but what the last frames' taps read.
    const double End = std::ceil(StopPosition()) + double(LeadOutputFrames * FRate / FOutRate + 1);
    if (double(Position) >= End) return;
    Count = std::min<uint64_t>(Count, uint64_t(End - double(Position)));
  }
  if (Position > FNextPosition) {
    // Frames the back end counted as lost: silence of their number.
    if (Timed()) FPlaces.push_back({FInput, FNextPosition});
    WriteFrames(nullptr, Position - FNextPosition);
    FNextPosition = Position;
  }
  if (Timed()) FPlaces.push_back({FInput, Position});
  WriteFrames(Data, Count);
  FNextPosition += Count;
}

void TTakeWriter::WriteFrames(const uint8_t* Data, uint64_t Frames) {
  // Silence goes in pieces of at most a tenth of a second, so that a long
  // gap needs no buffer of its size.
  const uint64_t Piece = Data ? Frames : std::max<uint64_t>(1, FRate / 10);
  while (Frames > 0) {
    const uint64_t N = std::min(Frames, Piece);
    const auto Bytes = static_cast<int32_t>(N * FAlign);
    const uint8_t* From = Data;
    if (!From) {
      if (FZeros.size() < size_t(Bytes)) FZeros.assign(size_t(Bytes), 0);
      From = FZeros.data();
    }
    if (!FConverter.Write(From, Bytes) && FOnWriteFailed) FOnWriteFailed();
    FInput += N;
    Frames -= N;
    if (Data) Data += size_t(N) * FAlign;
  }
}

void TTakeWriter::Release(bool All) {
  const uint64_t Limit = All ? UINT64_MAX : FModel.ConfirmedUntil();
  while (!FPlaces.empty() && FPlaces.front().Position < Limit) {
    const TPlace P = FPlaces.front();
    FPlaces.pop_front();
    // A loss the model found between the last place told and this one: a
    // gap of its length where it began.
    for (auto It = FSteps.begin(); It != FSteps.end();) {
      if (It->Position > P.Position) {
        ++It;
        continue;
      }
      if (FToldAny && It->Position > FToldPosition) {
        const uint64_t At = P.Input - std::min<uint64_t>(P.Input, P.Position - It->Position);
        const double Before = OutputOf(double(It->Position) - 1.0) + double(FOutRate) / FModel.Rate();
        FConverter.MapInput(double(At), Before);
        FConverter.MapInput(double(At), OutputOf(double(It->Position)));
      }
      It = FSteps.erase(It);
    }
    FConverter.MapInput(double(P.Input), OutputOf(double(P.Position)));
    FToldPosition = P.Position;
    FToldAny = true;
  }
}

void TTakeWriter::Advance(REFERENCE_TIME Now) {
  if (!FActive || FComplete || !Timed()) return;
  const bool GiveUp = FStopKnown && Now >= FStopAt + StopWait;
  if (!FStarted && !TryStart(GiveUp)) {
    if (GiveUp) Finalise();
    return;
  }
  Release(false);
  if (FStopKnown && (GiveUp || double(FNextPosition) > std::ceil(StopPosition()))) Finalise();
}

void TTakeWriter::Finalise() {
  if (FComplete) return;
  FComplete = true;
  if (!Timed()) return;
  if (FStarted && (FClockless || FModel.HasObservations())) {
    Release(true);
    FConverter.MapInput(double(FInput), OutputOf(double(FNextPosition)));
  }
  if (FStopAt != NoInstant) FConverter.EndOutputAt(OutputFrames());
}
