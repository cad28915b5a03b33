// A label that acts as a link: it reports a click (press and release of the
// left button on it) and the press itself with its position, for the time
// line that seeks where it is pressed.
#pragma once

#include <QLabel>

class TLinkLabel : public QLabel {
  Q_OBJECT

public:
  explicit TLinkLabel(QWidget* Parent = nullptr);
  explicit TLinkLabel(const QString& Text, QWidget* Parent = nullptr);

Q_SIGNALS:
  void clicked();
  void pressed(Qt::MouseButton Button, int X, int Y);

protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

private:
  bool FDown = false;
};
