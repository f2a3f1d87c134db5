// The real message boxes: caption, icon, buttons and answers, and the site list's Retry/Cancel
// question asked through them.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "ui/MessageBoxSavePrompt.h"
#include "tests/ui/WindowDriver.h"
#include "ui/WidgetMessageBoxes.h"

namespace {

// Copied from a box while it is open, so that a test can compare after the box has closed.
struct SeenBox
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner = nullptr;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Looks at the box once it is up, then presses the given button.
std::shared_ptr<bool> answerBox(SeenBox& seen, QMessageBox::StandardButton press)
{
    // Has to be called before the box is opened, because opening it blocks the caller until a
    // button is pressed. seen is captured by reference and must outlive the box; the tests check
    // the returned flag to know that a box was met.
    return whenModal("QMessageBox", [&seen, press](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.owner = box->parentWidget();
        seen.format = box->textFormat();
        // A box without a default button is recorded as NoButton, since there is then no button to
        // look up.
        seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        QTest::mouseClick(box->button(press), Qt::LeftButton);
    });
}

} // namespace

// Qt Test runs each test once for every row of the slot with the same name and the ending _data.
class MessageBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void boxesCarryTheApplicationNameAndTheirIcon_data();
    void boxesCarryTheApplicationNameAndTheirIcon();
    void savePromptAsksRetryOrCancel_data();
    void savePromptAsksRetryOrCancel();
};

void MessageBoxesTest::boxesCarryTheApplicationNameAndTheirIcon_data()
{
    // kind chooses the call in the test body: 0 showError, 1 showInformation, 2 askRetry, 3
    // askYesNo. The enum values travel as int and are cast back there.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press");
    QTest::addColumn<bool>("answer"); // of a box with a choice
    QTest::newRow("error") << 0 << int(QMessageBox::Critical) << int(QMessageBox::Ok) << int(QMessageBox::Ok) << false;
    QTest::newRow("information") << 1 << int(QMessageBox::Information) << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                                 << false;
    // Only Cancel is pressed here; the Retry answer is covered by savePromptAsksRetryOrCancel().
    QTest::newRow("retry") << 2 << int(QMessageBox::Critical) << int(QMessageBox::Retry | QMessageBox::Cancel)
                           << int(QMessageBox::Cancel) << false;
    QTest::newRow("yes or no, no") << 3 << int(QMessageBox::Warning) << int(QMessageBox::Yes | QMessageBox::No)
                                   << int(QMessageBox::No) << false;
    QTest::newRow("yes or no, yes") << 3 << int(QMessageBox::Warning) << int(QMessageBox::Yes | QMessageBox::No)
                                    << int(QMessageBox::Yes) << true;
}

void MessageBoxesTest::boxesCarryTheApplicationNameAndTheirIcon()
{
    QFETCH(int, kind);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(bool, answer);
    QWidget owner;
    owner.show();
    WidgetMessageBoxes boxes;
    SeenBox seen;
    // A server's text with markup must show as it is.
    const QString text = QStringLiteral("<b>550</b> No such file\n");
    auto answered = answerBox(seen, QMessageBox::StandardButton(press));
    // Stays false for the two kinds that return no answer, as their rows expect.
    bool given = false;
    if (kind == 0)
        boxes.showError(&owner, text);
    else if (kind == 1)
        boxes.showInformation(&owner, text);
    else if (kind == 2)
        given = boxes.askRetry(&owner, text);
    else
        given = boxes.askYesNo(&owner, text);
    // Comes first: had no box appeared, seen would hold nothing but its defaults.
    QVERIFY(*answered);
    QCOMPARE(given, answer);
    // Enter on a question of trust must not give a yes.
    if (kind == 3)
        QCOMPARE(seen.defaultButton, QMessageBox::No);
    QCOMPARE(seen.caption, QCoreApplication::applicationName());
    QCOMPARE(seen.text, text);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(int(seen.buttons), buttons);
    QCOMPARE(seen.owner, &owner);
    // With Qt::AutoText, Qt could take the <b> in the text for markup and hide it.
    QCOMPARE(seen.format, Qt::PlainText);
}

void MessageBoxesTest::savePromptAsksRetryOrCancel_data()
{
    QTest::addColumn<int>("press");
    QTest::addColumn<bool>("retry");
    QTest::newRow("retry") << int(QMessageBox::Retry) << true;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
}

void MessageBoxesTest::savePromptAsksRetryOrCancel()
{
    QFETCH(int, press);
    QFETCH(bool, retry);
    QWidget owner;
    owner.show();
    WidgetMessageBoxes boxes;
    // The prompt asks through the same boxes object, so the real box appears and can be answered
    // as in the test above.
    MessageBoxSavePrompt prompt(boxes, &owner);
    SeenBox seen;
    auto answered = answerBox(seen, QMessageBox::StandardButton(press));
    const std::string text = "Unable to open file /x/upormiva.ini for writing. Error: Permission denied";
    // askRetry() runs inside this comparison, and the box is opened and answered before it
    // returns.
    QCOMPARE(prompt.askRetry(text), retry);
    QVERIFY(*answered);
    QCOMPARE(seen.text, QString::fromStdString(text));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.owner, &owner);

    // The first watcher has done its work, so the second box needs one of its own. It overwrites
    // seen, and the checks below therefore concern the box of tellError().
    answered = answerBox(seen, QMessageBox::Ok);
    prompt.tellError("The passwords could not be stored");
    QVERIFY(*answered);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Supplies main() with the QApplication that widgets need. The moc file is included afterwards
// because a Q_OBJECT class declared in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(MessageBoxesTest)
#include "MessageBoxesTest.moc"
