#include "UActionLink.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QVariant>

namespace {

const char* const AvailableProperty = "vocatraAvailable";

void Sync(QAction* Action, QAbstractButton* Button) {
  Button->setText(Action->text());
  // The hint as the form gives it: QAction::toolTip() would make one up
  // from the caption for an action that has none.
  Button->setToolTip(Action->property("hint").toString());
  Button->setEnabled(ActionAvailable(Action));
  Button->setVisible(Action->isVisible());
}

}  // namespace

void SetActionAvailable(QAction* Action, bool Available) {
  const bool Changed = ActionAvailable(Action) != Available;
  const bool Was = Action->isEnabled();
  Action->setProperty(AvailableProperty, Available);
  Action->setEnabled(Available);  // explicit, so QAction::trigger honours it
  // QAction stays silent when an invisible action changes availability; the
  // bound button still has to follow.
  if (Changed && Action->isEnabled() == Was) Q_EMIT Action->changed();
}

bool ActionAvailable(const QAction* Action) {
  QVariant V = Action->property(AvailableProperty);
  return V.isValid() ? V.toBool() : true;
}

void BindActionToButton(QAction* Action, QAbstractButton* Button) {
  QPointer<QAbstractButton> Target(Button);
  Sync(Action, Button);
  QObject::connect(Action, &QAction::changed, Button, [Action, Target] {
    if (Target) Sync(Action, Target);
  });
  QObject::connect(Button, &QAbstractButton::clicked, Action, [Action] { ExecuteAction(Action); });
}

bool ExecuteAction(QAction* Action) {
  if (!ActionAvailable(Action)) return false;
  bool Ran = false;
  auto C = QObject::connect(Action, &QAction::triggered, Action, [&Ran] { Ran = true; });
  Action->trigger();
  QObject::disconnect(C);
  return Ran;
}
