/*
 * Draws a white framed bar, filled in proportion to Progress within FMin..FMax, upward when
 * vertical and rightward otherwise; the setters keep that range ordered and repaint.
 */
#include "UGauge.h"

#include <QPainter>

#include <algorithm>

TGauge::TGauge(QWidget* Parent) : QWidget(Parent) {
  // paintEvent fills every pixel white first, so Qt need not erase the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::SetMinValue(int Value) {
  FMin = Value;
  if (FMax < FMin) FMax = FMin;
  // Re-clamps Progress into the new range: raising min to 50 with progress 20 leaves 50.
  SetProgress(FProgress);
  update();
}

void TGauge::SetMaxValue(int Value) {
  FMax = std::max(Value, FMin);
  FProgress = std::clamp(FProgress, FMin, FMax);
  update();
}

void TGauge::SetProgress(int Value) {
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FProgress) return;
  FProgress = Value;
  update();
}

void TGauge::SetVertical(bool Value) {
  FVertical = Value;
  update();
}

void TGauge::SetForeColor(const QColor& Color) {
  FFore = Color;
  update();
}

QSize TGauge::sizeHint() const {
  return FVertical ? QSize(17, 41) : QSize(400, 17);
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter P(this);
  QRect R = rect();
  P.fillRect(R, Qt::white);
  P.setPen(palette().color(QPalette::Dark));
  P.drawRect(R.adjusted(0, 0, -1, -1));
  QRect Inner = R.adjusted(1, 1, -1, -1);
  const int Range = FMax - FMin;
  if (Range <= 0 || FProgress <= FMin || Inner.isEmpty()) return;
  const double Part = double(FProgress - FMin) / Range;
  if (FVertical) {
    // Rounded to the nearest pixel: a 99 px inner height at half range fills 50 px, up from the
    // bottom.
    int H = int(Inner.height() * Part + 0.5);
    P.fillRect(QRect(Inner.left(), Inner.bottom() - H + 1, Inner.width(), H), FFore);
  } else {
    int W = int(Inner.width() * Part + 0.5);
    P.fillRect(QRect(Inner.left(), Inner.top(), W, Inner.height()), FFore);
  }
}
