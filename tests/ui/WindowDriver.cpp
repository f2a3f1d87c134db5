/*
 * Drives widgets from a test, either by simulated mouse clicks or by timers that run callbacks
 * from the event loop, so those callbacks need a running loop. The timers delete themselves when
 * finished, and the remaining helpers act at once on the widget they are given.
 */
#include "tests/ui/WindowDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QPointer>
#include <QTest>
#include <QTimer>

// Call this before opening the dialog and keep the returned flag: dropping it cancels the wait at
// the next tick. Polling gives up after about 10 seconds (1000 misses at 10 ms), leaving the flag
// false.
std::shared_ptr<bool> whenModal(const char* className, std::function<void(QWidget*)> action)
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        // The test has let go of the flag: it no longer waits for the window.
        if (done.use_count() == 1) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->inherits(className) && modal->isVisible()) {
            // Stopped before the action runs, since a nested event loop there could otherwise fire
            // this timer again.
            timer->stop();
            timer->deleteLater();
            *done = true;
            action(modal);
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return done;
}

// Repeats until the action returns false or the owner, the timer's parent, is destroyed.
void everyTurn(QWidget* owner, std::function<bool()> action)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        if (!action()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

bool isInnerPart(const QWidget* widget)
{
    const QWidget* outer = widget->parentWidget();
    return outer != nullptr && (outer->focusProxy() == widget || widget->focusProxy() == outer);
}

QStringList tabOrder(QWidget* window)
{
    QStringList names;
    for (QWidget* w = window->nextInFocusChain(); w != nullptr && w != window; w = w->nextInFocusChain()) {
        // Comparing with the full mask accepts StrongFocus but rejects ClickFocus. isVisibleTo
        // also works before the window is shown.
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisibleTo(window) && !isInnerPart(w))
            names << w->objectName();
    }
    return names;
}

void clickRow(QAbstractItemView* list, int row, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = list->model()->index(row, 0);
    // Scrolling comes first because visualRect gives viewport coordinates, which for an off-screen
    // row would miss the viewport.
    list->scrollTo(index);
    const QRect rect = list->visualRect(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

void clickIndicator(QAbstractButton* button)
{
    // Half the height serves as x too: a button 20 high is clicked at (10, 10), near its left edge
    // whatever its width.
    const int middle = button->height() / 2;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(middle, middle));
}
