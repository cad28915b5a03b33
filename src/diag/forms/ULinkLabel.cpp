/*
 * Turns mouse presses on a label into signals: each press is reported with its button and
 * position, and a left press released inside the label becomes a click.
 */
#include "ULinkLabel.h"

#include <QMouseEvent>

TLinkLabel::TLinkLabel(QWidget* Parent) : QLabel(Parent) {}

TLinkLabel::TLinkLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {}

void TLinkLabel::mousePressEvent(QMouseEvent* Event) {
  FDown = Event->button() == Qt::LeftButton;
  QPoint P = Event->position().toPoint();
  Q_EMIT pressed(Event->button(), P.x(), P.y());
  Event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
  const bool Was = FDown;
  FDown = false;
  Event->accept();
  // FDown keeps a release from counting as a click unless the left press began on this label; a
  // release dragged outside the label's rectangle gives no click.
  if (Was && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) Q_EMIT clicked();
}
