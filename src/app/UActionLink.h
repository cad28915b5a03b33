// Binds a QAction to a push button the way the window's actions work: the
// button takes the action's caption and hint (the action's "hint" property;
// no hint, no tooltip), is available while the action
// is and visible while the action is, and a click executes the action.
//
// Executing an action (ExecuteAction, or QAction::trigger) runs its handler
// unless the action has been made unavailable; an invisible action that is
// still available runs it. QAction behaves this way once its availability has
// been set explicitly, which SetActionAvailable does.
#pragma once

class QAbstractButton;
class QAction;

void BindActionToButton(QAction* Action, QAbstractButton* Button);

void SetActionAvailable(QAction* Action, bool Available);
// The availability as last set, whatever the visibility (QAction::isEnabled
// answers false for any invisible action). Actions start available.
bool ActionAvailable(const QAction* Action);

// Executes the action; true when its handler ran (the action was available).
bool ExecuteAction(QAction* Action);
