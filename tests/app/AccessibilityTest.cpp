// What a screen reader and a keyboard user meet in the windows, through Qt's accessible
// interfaces on real widgets: every input that takes the focus has a name, a field's name is
// its label's text, every field is labelled by the label beside it (a list to choose from is
// named by its choice, as on Linux, so its label comes only that way), and the update-mode
// radios are reached with Tab, arrows and their mnemonics.
#include <QAccessible>
#include <QApplication>
#include <QMap>
#include <QRadioButton>
#include <QTest>

#include "app/CAboutDlg.h"
#include "app/CUpdaterDlg.h"
#include "sites/CSiteInfo.h"
#include "sites/MemorySecretStore.h"
#include "tests/support/TempDir.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "tests/ui/WindowDriver.h"
#include "ui/CProgressDlg.h"
#include "ui/CSiteDlg.h"

namespace {

// What the windows need around them; none of them is shown, so no run or list load starts.
struct Surroundings
{
    TempDir dir;
    MemorySecretStore store;
    RecordingMessageBoxes boxes;
    std::vector<CSiteInfo*> sites;
};

using MakeWindow = QWidget* (*)(Surroundings&);
using Names = QMap<QString, QString>; // object name -> accessible name, or the text of its label

QWidget* mainWindow(Surroundings& s)
{
    return new CUpdaterDlg(s.store, s.boxes, (s.dir / "upormiva.ini").string(), "http://127.0.0.1:1/ormiva");
}

QWidget* siteEditor(Surroundings& s)
{
    return new CSiteDlg(s.boxes);
}

QWidget* progressWindow(Surroundings& s)
{
    return new CProgressDlg(&s.sites, 0, s.boxes, "http://127.0.0.1:1/ormiva");
}

QWidget* aboutBox(Surroundings& s)
{
    return new CAboutDlg((s.dir / "upormiva.ini").string());
}

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face == nullptr ? QString() : face->text(QAccessible::Name);
}

// The names of what a screen reader announces as the widget's label.
QStringList labelsOf(QWidget* widget)
{
    QStringList labels;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face == nullptr)
        return labels;
    for (const auto& [label, relation] : face->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    return labels;
}

} // namespace

Q_DECLARE_METATYPE(MakeWindow)

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void everyFocusableInputIsNamed_data();
    void everyFocusableInputIsNamed();
    void modeRadiosTakeTabArrowsAndMnemonics();
};

void AccessibilityTest::everyFocusableInputIsNamed_data()
{
    QTest::addColumn<MakeWindow>("make");
    QTest::addColumn<Names>("names");
    QTest::addColumn<Names>("labels");

    QTest::newRow("main window") << &mainWindow
        << Names{{"siteList", "Ormiva installations"},
                                  {"oldVersionOnlyRadio", "Update only if site is running old Ormiva version"},
                                  {"alwaysRadio", "Update always"},
                                  {"keepGoingCheck", "Keep going after a failure"}}
        << Names{};
    QTest::newRow("site editor") << &siteEditor
        << Names{{"nameEdit", "Site name (any text):"}, {"serverEdit", "FTP Server:"},
                                  {"portEdit", "Port:"},                  {"passiveCheck", "Passive mode"},
                                  {"userEdit", "User:"},                  {"passwordEdit", "Password:"},
                                  {"pathEdit", "Path to Ormiva:"},        {"connectionsSpin", "Connections:"}}
        << Names{{"nameEdit", "Site name (any text):"}, {"protocolCombo", "Protocol:"},
                 {"serverEdit", "FTP Server:"},         {"portEdit", "Port:"},
                 {"encryptionCombo", "Encryption:"},    {"userEdit", "User:"},
                 {"passwordEdit", "Password:"},         {"pathEdit", "Path to Ormiva:"},
                 {"connectionsSpin", "Connections:"}};
    QTest::newRow("progress window") << &progressWindow
        << Names{{"siteEdit", "Site:"}, {"operationEdit", "Current operation:"}, {"siteStates", "Sites"}, {"logEdit", "Log:"}}
        << Names{{"siteEdit", "Site:"}, {"operationEdit", "Current operation:"}, {"logEdit", "Log:"}};
    QTest::newRow("About box") << &aboutBox << Names{{"okButton", "OK"}} << Names{};
}

void AccessibilityTest::everyFocusableInputIsNamed()
{
    QFETCH(MakeWindow, make);
    QFETCH(Names, names);
    QFETCH(Names, labels);
    Surroundings surroundings;
    std::unique_ptr<QWidget> window(make(surroundings));

    QStringList unnamed;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isVisibleTo(window.get())
            && !isInnerPart(widget) && accessibleName(widget).trimmed().isEmpty())
            unnamed << widget->objectName();
    }
    QCOMPARE(unnamed, QStringList());
    for (auto named = names.cbegin(); named != names.cend(); ++named) {
        auto* widget = window->findChild<QWidget*>(named.key());
        QVERIFY2(widget != nullptr, qPrintable(named.key()));
        QCOMPARE(accessibleName(widget), named.value());
    }
    for (auto labelled = labels.cbegin(); labelled != labels.cend(); ++labelled) {
        auto* widget = window->findChild<QWidget*>(labelled.key());
        QVERIFY2(widget != nullptr, qPrintable(labelled.key()));
        QCOMPARE(labelsOf(widget), QStringList{labelled.value()});
    }
}

void AccessibilityTest::modeRadiosTakeTabArrowsAndMnemonics()
{
    Surroundings surroundings;
    std::unique_ptr<QWidget> window(mainWindow(surroundings));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QApplication::setActiveWindow(window.get());
    auto* first = window->findChild<QRadioButton*>("oldVersionOnlyRadio");
    auto* second = window->findChild<QRadioButton*>("alwaysRadio");

    // The group is one stop of the Tab chain, at its chosen radio, as on every desktop; the
    // arrows move between the radios and choose the one they reach. (Remove and Edit are off:
    // the list is empty, and so is Update.)
    window->findChild<QWidget*>("addButton")->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), second);
    QVERIFY(second->isChecked());
    QTest::keyClick(second, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("keepGoingCheck"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("checkAtOpenCheck"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("closeButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), second);
    QTest::keyClick(second, Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), first);
    QVERIFY(first->isChecked());

    // Alt with the underlined letter chooses either from anywhere in the window.
    auto* list = window->findChild<QWidget*>("siteList");
    list->setFocus(Qt::OtherFocusReason);
    // (A mnemonic presses its button the way a click looks, so the choice lands a moment later.)
    QTest::keyClick(list, Qt::Key_W, Qt::AltModifier);
    QTRY_VERIFY(second->isChecked());
    QCOMPARE(QApplication::focusWidget(), second);
    QTest::keyClick(second, Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(first->isChecked());
}

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
