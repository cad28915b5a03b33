// A bar gauge: the level meter of a device row and the play position of the
// time line. It keeps Progress within MinValue..MaxValue, so a level above the
// top simply shows a full bar, and draws no text.
#pragma once

#include <QColor>
#include <QWidget>

class TGauge : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int progress READ Progress WRITE SetProgress)
  Q_PROPERTY(int maxValue READ MaxValue WRITE SetMaxValue)
  Q_PROPERTY(bool vertical READ Vertical WRITE SetVertical)
  Q_PROPERTY(QColor foreColor READ ForeColor WRITE SetForeColor)

public:
  explicit TGauge(QWidget* Parent = nullptr);

  int MinValue() const { return FMin; }
  int MaxValue() const { return FMax; }
  int Progress() const { return FProgress; }
  bool Vertical() const { return FVertical; }
  QColor ForeColor() const { return FFore; }

  void SetMinValue(int Value);
  void SetMaxValue(int Value);
  void SetProgress(int Value);  // clamped to MinValue..MaxValue; repaints only on a change
  void SetVertical(bool Value);
  void SetForeColor(const QColor& Color);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  int FMin = 0;
  int FMax = 100;
  int FProgress = 0;
  bool FVertical = false;
  QColor FFore{0x80, 0xC0, 0xF0};
};
