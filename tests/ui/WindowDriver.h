#pragma once

#include <functional>
#include <memory>

#include <QStringList>

class QAbstractButton;
class QAbstractItemView;
class QWidget;

// Runs action on the first modal window of class className (a QObject class name) once it is
// up, from inside its modal loop. Looks for about ten seconds at most; the flag it returns
// becomes true once action has run; the watch ends when the test drops the flag.
std::shared_ptr<bool> whenModal(const char* className, std::function<void(QWidget*)> action);

// Calls action at every turn of the event loop (a zero timer) while owner lives; stops when
// action returns false. Nested loops and processEvents() calls turn it too.
void everyTurn(QWidget* owner, std::function<bool()> action);

// The object names of the widgets that Tab visits, in order, starting from the window.
// The editor inside a spin box, which takes the focus for it: a part of that control, not a
// control of its own.
bool isInnerPart(const QWidget* widget);
QStringList tabOrder(QWidget* window);

// Mouse clicks on rows of a list, as a user makes them.
void clickRow(QAbstractItemView* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A click on a check box or radio button's indicator (its middle may lie beyond its text).
void clickIndicator(QAbstractButton* button);
