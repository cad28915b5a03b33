#include "UClockModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

TClockModel::TClockModel(uint32_t NominalRate)
    : FRate(std::max<uint32_t>(NominalRate, 1)), FUnitsPerFrame(1e7 / double(std::max<uint32_t>(NominalRate, 1))) {}

void TClockModel::Observe(uint64_t Position, REFERENCE_TIME Instant) {
  if (Instant < FSkipUntil) return;
  if (!FHasOrigin) {
    FHasOrigin = true;
    FCalibrating = false;
    FOriginPosition = Position;
    FOriginInstant = Instant;
    FFirstAt = Instant;
    FSegments.assign(1, TSegment{0.0, 0.0, 0.0});
    AddPoint({0.0, 0.0, Instant});
    return;
  }
  if (Position < FOriginPosition) return;
  const double P = double(Position - FOriginPosition);
  const double R = double(Instant - FOriginInstant) - P * FUnitsPerFrame + FCalibration;
  const TPoint Point{P, R, Instant};
  const double D = R - Line(FSegments.back(), P);

  if (FCalibrating) {
    // The lowest deviation over the span: a change of what is measured when
    // beyond the tolerance, the jitter of this pace when within it.
    if (FCalibrateCount == 0 || D < FCalibrateMin) FCalibrateMin = D;
    if (FCalibrateCount++ == 0) FCalibrateSince = Instant;
    if (Instant - FCalibrateSince >= CalibrateSpan && FCalibrateCount >= CalibrateCount) {
      if (std::abs(FCalibrateMin) > double(StepTolerance)) FCalibration -= FCalibrateMin;
      FCalibrating = false;
    }
    return;
  }
  if (!FReady) {
    // Warming up: every observation counts; the lower hull keeps the late
    // ones from mattering.
    AddPoint(Point);
    return;
  }

  constexpr double Half = double(StepTolerance) / 2;
  if (FCandidate.Active) {
    const bool Agrees = FCandidate.Late ? D > Half : D < -Half;
    if (Agrees) {
      if (D < FCandidate.Min) {
        FCandidate.Min = D;
        FCandidate.Lowest = Point;
      }
      ++FCandidate.Count;
      if (Instant - FCandidate.Since >= ConfirmSpan && FCandidate.Count >= ConfirmCount) {
        const TCandidate C = FCandidate;
        FCandidate = TCandidate{};
        if (C.Late) {
          // Frames lost uncounted: a new segment from where it began.
          const TSegment& S = FSegments.back();
          FSegments.push_back(TSegment{C.From, S.A + C.Min, S.B});
          if (FSegments.size() > 16) FSegments.erase(FSegments.begin());
          FSteps.push_back(TClockStep{FOriginPosition + uint64_t(C.From), C.Min});
          FMinima.clear();
          FOpen = false;
          FSlopeInherited = true;
          AddPoint(C.Lowest);
        } else {
          // What the back end measures moved earlier: observations are
          // read against the line as it stands.
          FCalibration -= C.Min;
          if (FReferencePace) FReferenceCalibration = FCalibration;
        }
      }
      return;
    }
    FCandidate = TCandidate{};
  }
  if (D > double(StepTolerance) || D < -double(StepTolerance)) {
    FCandidate.Active = true;
    FCandidate.Late = D > 0;
    FCandidate.From = P;
    FCandidate.Min = D;
    FCandidate.Since = Instant;
    FCandidate.Count = 1;
    FCandidate.Lowest = Point;
    return;
  }
  AddPoint(Point);
}

void TClockModel::SetPace(bool Reference, REFERENCE_TIME From) {
  FCandidate = TCandidate{};
  FSkipUntil = From;
  FReferencePace = Reference;
  FCalibrateCount = 0;
  FCalibrateMin = 0.0;
  if (Reference) {
    FCalibration = FReferenceCalibration;
    FCalibrating = false;
  } else {
    // Set against the line from the first observation the model has a line
    // for; before that there is nothing to set it against.
    FCalibrating = FHasOrigin;
  }
}

void TClockModel::AddPoint(const TPoint& Point) {
  FLastAt = std::max(FLastAt, Point.At);
  if (!FOpen || Point.At - FBucketStart >= BucketSpan) {
    if (FOpen) FMinima.push_back(FBucket);
    FOpen = true;
    FBucket = Point;
    FBucketStart = Point.At;
    while (!FMinima.empty() && FMinima.front().At < FLastAt - WindowSpan) FMinima.pop_front();
  } else if (Point.R < FBucket.R) {
    FBucket = Point;
  } else {
    // The line cannot change: this point lies above one it rests on.
    if (!FReady && FLastAt - FFirstAt >= ReadySpan) FReady = true;
    return;
  }
  if (!FReady && FLastAt - FFirstAt >= ReadySpan) FReady = true;
  Fit();
}

void TClockModel::Fit() {
  // The minima, oldest first, and the bucket being filled.
  std::vector<TPoint> Points(FMinima.begin(), FMinima.end());
  if (FOpen) Points.push_back(FBucket);
  TSegment& S = FSegments.back();
  if (Points.empty()) return;
  auto LowestWithSlope = [&](double B) {
    double A = std::numeric_limits<double>::infinity();
    for (const auto& Pt : Points) A = std::min(A, Pt.R - B * Pt.P);
    return A;
  };
  // Until the observations span SlopeSpan (from the first, or from a
  // step), the slope stays the nominal one (or the one before the step) and
  // only the height is fitted, to the lowest point of the last seconds: a
  // slope taken over a short span would carry its error far, while a rate
  // error of even 200 ppm moves the instants by 0.4 ms over those seconds.
  const REFERENCE_TIME Span = FSlopeInherited ? Points.back().At - Points.front().At : FLastAt - FFirstAt;
  if (Points.size() == 1 || Span < SlopeSpan) {
    double A = std::numeric_limits<double>::infinity();
    for (const auto& Pt : Points)
      if (Pt.At >= FLastAt - ReadySpan) A = std::min(A, Pt.R - S.B * Pt.P);
    S.A = A;
    return;
  }
  FSlopeInherited = false;

  // Lower convex hull (monotone chain); positions only grow.
  std::vector<const TPoint*> Hull;
  auto Cross = [](const TPoint& O, const TPoint& A, const TPoint& B) {
    return (A.P - O.P) * (B.R - O.R) - (A.R - O.R) * (B.P - O.P);
  };
  double Mean = 0.0;
  for (const auto& Pt : Points) {
    Mean += Pt.P;
    if (!Hull.empty() && Pt.P <= Hull.back()->P) {
      if (Pt.R >= Hull.back()->R) continue;
      Hull.pop_back();
    }
    while (Hull.size() >= 2 && Cross(*Hull[Hull.size() - 2], *Hull.back(), Pt) <= 0) Hull.pop_back();
    Hull.push_back(&Pt);
  }
  Mean /= double(Points.size());
  if (Hull.size() < 2) {
    S.A = LowestWithSlope(S.B);
    return;
  }
  size_t I = 0;
  while (I + 2 < Hull.size() && Hull[I + 1]->P < Mean) ++I;
  const TPoint& L = *Hull[I];
  const TPoint& H = *Hull[I + 1];
  double B = (H.R - L.R) / (H.P - L.P);
  const double Limit = MaxPpm * 1e-6 * FUnitsPerFrame;
  if (std::abs(B) > Limit) {
    B = std::clamp(B, -Limit, Limit);
    S.B = B;
    S.A = LowestWithSlope(B);
    return;
  }
  S.B = B;
  S.A = L.R - B * L.P;
}

const TClockModel::TSegment& TClockModel::SegmentOf(double P) const {
  for (size_t I = FSegments.size(); I-- > 1;)
    if (FSegments[I].From <= P) return FSegments[I];
  return FSegments.front();
}

bool TClockModel::Settled() const { return FReady && FLastAt - FFirstAt >= SettleSpan; }

double TClockModel::InstantOf(double Position) const {
  if (!FHasOrigin) return 0.0;
  const double P = Position - double(FOriginPosition);
  return double(FOriginInstant) + P * FUnitsPerFrame + Line(SegmentOf(P), P);
}

double TClockModel::PositionAt(double Instant) const {
  if (!FHasOrigin) return 0.0;
  const double T = Instant - double(FOriginInstant);
  for (size_t I = FSegments.size(); I-- > 0;) {
    const TSegment& S = FSegments[I];
    const double P = (T - S.A) / (FUnitsPerFrame + S.B);
    // In the gap a step left, the first frame after it.
    if (P >= S.From || I == 0) return std::max(P, S.From) + double(FOriginPosition);
  }
  return double(FOriginPosition);
}

double TClockModel::Rate() const {
  const double B = FSegments.empty() ? 0.0 : FSegments.back().B;
  return 1e7 / (FUnitsPerFrame + B);
}

double TClockModel::Ppm() const { return (Rate() / double(FRate) - 1.0) * 1e6; }

uint64_t TClockModel::ConfirmedUntil() const {
  if (FCandidate.Active && FCandidate.Late) return FOriginPosition + uint64_t(FCandidate.From);
  return UINT64_MAX;
}

std::vector<TClockStep> TClockModel::TakeSteps() {
  std::vector<TClockStep> Steps;
  Steps.swap(FSteps);
  return Steps;
}
