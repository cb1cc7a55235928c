/*
 * Drives the check sum calculator dialog with Qt Test: its fixed-height layout, the sum it
 * computes from what is typed, how Return, Calculate, Cancel and close behave, and how the main
 * window's action opens it. Widgets are found by object name through child(), which stops the
 * whole run when a name is missing, so a renamed widget fails loudly instead of crashing on null.
 * Tests that need the dialog modal hand their steps to whenModal through answerDialog before
 * triggering the action, because that call blocks until those steps close the dialog.
 */
#include "app/mainwindow.h"
#include "dialogs/check_sum_calc.h"
#include "modal.h"
#include "window_parts.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace
{

// Looks up a widget of type T by object name anywhere below the given object; qFatal ends the run
// when it is absent, so callers use the result without a null check.
template <typename T> T *child(const QObject &dialog, const char *name)
{
    T *widget = dialog.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("widget %s missing", name);
    return widget;
}

QLineEdit *command(const QObject &dialog)
{
    return child<QLineEdit>(dialog, "editCommand");
}
QLineEdit *checkSum(const QObject &dialog)
{
    return child<QLineEdit>(dialog, "editCheckSum");
}
QPushButton *calcButton(const QObject &dialog)
{
    return child<QPushButton>(dialog, "btnCalc");
}
// The Cancel button is found under the object name pushButton; the layout test checks its text so
// it cannot be mixed up with Calculate.
QPushButton *cancelButton(const QObject &dialog)
{
    return child<QPushButton>(dialog, "pushButton");
}

QString statusText(MainWindow &w)
{
    return w.statusBar()->currentMessage();
}

// Runs `fill` on the checksum dialog once it is the active modal window.
// `fill` must close the dialog, or the caller's exec() never returns.
void answerDialog(const std::function<void(CheckSumCalc *)> &fill)
{
    whenModal<CheckSumCalc>(fill);
}

// Icons are drawn into 32 by 32 ARGB32 images so that icons loaded separately can be compared
// pixel by pixel with QCOMPARE.
QImage pixels(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestCheckSumCalc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void layout();
    void rowsFitTheFixedHeight();
    void fieldsStartAtOneEdge_data();
    void fieldsStartAtOneEdge();
    void calculate_data();
    void calculate();
    void emptyCommandKeepsCheckSum();
    void returnCalculatesAndStaysOpen();
    void cancelCloses();
    void closeButtonCloses();

    void actionOpensDialogAndReportsAfterClosing();
    void eachOpeningStartsEmpty();
    void dialogTouchesNothingElse();
};

void TestCheckSumCalc::initTestCase()
{
    // Keeps the main window's settings store away from the real user's.
    QStandardPaths::setTestModeEnabled(true);
}

void TestCheckSumCalc::fieldsStartAtOneEdge_data()
{
    QTest::addColumn<int>("pointSize"); // 0: the application's font
    QTest::newRow("application font") << 0;
    QTest::newRow("small font") << 7;
    QTest::newRow("large font") << 16;
}

void TestCheckSumCalc::fieldsStartAtOneEdge()
{
    // The command field and the check sum field line up, whichever label is
    // the wider in the font at hand.
    QFETCH(int, pointSize);
    const QFont saved = QApplication::font();
    // The guard restores the saved font on every way out of the test, including a failed check
    // that returns early, so later rows and tests see the original font.
    const auto restore = qScopeGuard([&saved] { QApplication::setFont(saved); });
    if (pointSize > 0) {
        QFont font = saved;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    // The dialog is built after the font change, so its layout is worked out in that font.
    CheckSumCalc dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Only the left edges must match; the check sum field may be narrower, as it is capped at 100
    // pixels.
    QCOMPARE(checkSum(dialog)->geometry().left(), command(dialog)->geometry().left());
}

void TestCheckSumCalc::layout()
{
    CheckSumCalc dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("CheckSumCalculator"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Check Sum Calculator"));
    // The minimum and maximum heights both equal 92, which pins the height, while 300 is only the
    // starting width, free to shrink or grow.
    QCOMPARE(dialog.size(), QSize(300, 92));
    QCOMPARE(dialog.minimumHeight(), 92);
    QCOMPARE(dialog.maximumHeight(), 92);
    QVERIFY(dialog.maximumWidth() > 300);
    QVERIFY(dialog.minimumWidth() < 300);

    QVERIFY(!dialog.windowIcon().isNull());
    // The window icon must show the same pixels as the calculator icon in the resources.
    QCOMPARE(pixels(dialog.windowIcon()),
             pixels(QIcon(QStringLiteral(":/res/calculator-icon.png"))));

    QCOMPARE(child<QLabel>(dialog, "label")->text(), QStringLiteral("LAI-Command: "));
    QCOMPARE(child<QLabel>(dialog, "label_2")->text(), QStringLiteral("check sum: "));
    QVERIFY(command(dialog)->text().isEmpty());
    QVERIFY(!command(dialog)->isReadOnly());
    QVERIFY(checkSum(dialog)->text().isEmpty());
    QVERIFY(checkSum(dialog)->isReadOnly());
    QCOMPARE(checkSum(dialog)->maximumWidth(), 100);
    QCOMPARE(checkSum(dialog)->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    // The blanks around Cancel are part of its expected text and are checked literally.
    QCOMPARE(cancelButton(dialog)->text(), QStringLiteral("   &Cancel   "));
    QCOMPARE(calcButton(dialog)->text(), QStringLiteral("&Calculate"));
    // Calculate is the default button, which is how Return in the command field calculates in
    // returnCalculatesAndStaysOpen.
    QVERIFY(calcButton(dialog)->isDefault());
    QVERIFY(!cancelButton(dialog)->isDefault());

    // Rectangles mean something only once the dialog is shown and laid out, hence the wait for
    // exposure before reading them.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect label = child<QLabel>(dialog, "label")->geometry();
    const QRect label2 = child<QLabel>(dialog, "label_2")->geometry();
    const QRect edit = command(dialog)->geometry();
    const QRect sum = checkSum(dialog)->geometry();
    const QRect cancelRect = cancelButton(dialog)->geometry();
    const QRect calcRect = calcButton(dialog)->geometry();

    // Three rows, top to bottom.
    QVERIFY(label.bottom() < label2.top());
    QVERIFY(edit.bottom() < sum.top());
    QVERIFY(sum.bottom() < cancelRect.top());
    QCOMPARE(cancelRect.top(), calcRect.top());

    // Row 1: the command field takes the rest of the width.
    QVERIFY(label.right() < edit.left());
    // QRect::right() is left + width - 1, so a widget that reaches the right margin ends at width
    // - margin - 1.
    const int margin = dialog.layout()->contentsMargins().right();
    QCOMPARE(edit.right(), dialog.width() - margin - 1);

    // Row 2: a gap of at most 18 pixels beyond the spacing, then the field.
    const int spacing =
        child<QLabel>(dialog, "label_2")
            ->parentWidget()
            ->style()
            ->layoutSpacing(QSizePolicy::Label, QSizePolicy::LineEdit, Qt::Horizontal);
    QVERIFY(label2.right() < sum.left());
    // The allowed gap is 18 pixels plus twice the style's label-to-edit spacing, taken as at least
    // 6 when the style reports less; sum.left() - label2.right() - 1 counts the blank pixels
    // between them.
    QVERIFY(sum.left() - label2.right() - 1 <= 18 + 2 * qMax(spacing, 6));
    QVERIFY(sum.width() <= 100);
    QVERIFY(sum.right() < dialog.width() - margin - 1);

    // Row 3: the buttons sit on the right, Cancel first.
    QVERIFY(cancelRect.right() < calcRect.left());
    QCOMPARE(calcRect.right(), dialog.width() - margin - 1);

    // Widening keeps the height and lets only the command field grow.
    dialog.resize(500, 200);
    // QTRY_ waits because the resize takes effect through events; the fixed height of 92 wins over
    // the 200 asked for.
    QTRY_COMPARE(dialog.size(), QSize(500, 92));
    // More than 150 of the extra 200 pixels must go to the command field, while the check sum
    // field keeps the width it had.
    QTRY_VERIFY(command(dialog)->width() > edit.width() + 150);
    QCOMPARE(checkSum(dialog)->width(), sum.width());
}

void TestCheckSumCalc::rowsFitTheFixedHeight()
{
    CheckSumCalc dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QList<QWidget *> widgets = {child<QLabel>(dialog, "label"),
                                      command(dialog),
                                      child<QLabel>(dialog, "label_2"),
                                      checkSum(dialog),
                                      cancelButton(dialog),
                                      calcButton(dialog)};
    for (QWidget *widget : widgets) {
        // Inside the window and not squeezed below what the style needs.
        QVERIFY2(dialog.rect().contains(widget->geometry()), qPrintable(widget->objectName()));
        QVERIFY2(widget->height() >= widget->minimumSizeHint().height(),
                 qPrintable(widget->objectName()));
    }

    // A picture for a person to look at, when asked for.
    const QString dir = qEnvironmentVariable("VANDREL_SNAPSHOT_DIR");
    // With the variable unset or empty nothing is written; otherwise the verify frame is
    // calculated first, so the saved picture shows a sum.
    if (!dir.isEmpty()) {
        command(dialog)->setText(QStringLiteral("[M01V07"));
        dialog.on_calculate();
        QVERIFY(dialog.grab().save(QDir(dir).filePath(QStringLiteral("check_sum_calc.png"))));
    }
}

// Rows are typed key by key, and each expected value is the sum of the typed codes modulo 256 in
// two hex digits; "A" is 0x41, giving "41".
void TestCheckSumCalc::calculate_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("verify frame") << QStringLiteral("[M01V07") << QStringLiteral("C6");
    QTest::newRow("single character") << QStringLiteral("A") << QStringLiteral("41");
    QTest::newRow("device information")
        << QStringLiteral("[M01T1301F601F401FC") << QStringLiteral("63");
    QTest::newRow("general request") << QStringLiteral("[M01G0D******") << QStringLiteral("C0");
    QTest::newRow("lower case, upper-case digits") << QStringLiteral("abc") << QStringLiteral("26");
    // 100 + 100 + 61 = 0x105: wraps and keeps the leading zero.
    QTest::newRow("wraps at 256") << QStringLiteral("dd=") << QStringLiteral("05");
    // Taken as typed: the blanks count.
    QTest::newRow("not trimmed") << QStringLiteral(" A ") << QStringLiteral("81");
    // "hello" sums to 104 + 101 + 108 + 108 + 111 = 532 = 0x214, of which only 14 is kept; the
    // text need not look like a frame.
    QTest::newRow("not a frame") << QStringLiteral("hello") << QStringLiteral("14");
}

void TestCheckSumCalc::calculate()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    CheckSumCalc dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(command(dialog), typed);
    // Comparing right after typing shows every key was taken into the field as typed.
    QCOMPARE(command(dialog)->text(), typed);
    QTest::mouseClick(calcButton(dialog), Qt::LeftButton);
    QCOMPARE(checkSum(dialog)->text(), expected);
    // The command stays as typed.
    QCOMPARE(command(dialog)->text(), typed);
    // Calculating never closes the dialog.
    QVERIFY(dialog.isVisible());
}

void TestCheckSumCalc::emptyCommandKeepsCheckSum()
{
    CheckSumCalc dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QTest::mouseClick(calcButton(dialog), Qt::LeftButton);
    QVERIFY(checkSum(dialog)->text().isEmpty());

    QTest::keyClicks(command(dialog), QStringLiteral("A"));
    QTest::mouseClick(calcButton(dialog), Qt::LeftButton);
    QCOMPARE(checkSum(dialog)->text(), QStringLiteral("41"));

    // With the field cleared, Calculate leaves the earlier 41 in place instead of blanking it.
    command(dialog)->clear();
    QTest::mouseClick(calcButton(dialog), Qt::LeftButton);
    QCOMPARE(checkSum(dialog)->text(), QStringLiteral("41"));
}

void TestCheckSumCalc::returnCalculatesAndStaysOpen()
{
    CheckSumCalc dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Focus needs an active window, so the dialog is activated and the test waits until the field
    // holds focus before keys are sent.
    dialog.activateWindow();
    command(dialog)->setFocus();
    QTRY_VERIFY(command(dialog)->hasFocus());

    QTest::keyClicks(command(dialog), QStringLiteral("[M01V07"));
    QTest::keyClick(command(dialog), Qt::Key_Return);
    QCOMPARE(checkSum(dialog)->text(), QStringLiteral("C6"));
    QVERIFY(dialog.isVisible());

    // "C6" is appended to the frame still in the field, so the next sum covers "[M01V07C6".
    QTest::keyClicks(command(dialog), QStringLiteral("C6"));
    // The keypad Enter key calculates just as Return does.
    QTest::keyClick(command(dialog), Qt::Key_Enter, Qt::KeypadModifier);
    // "[M01V07C6": 454 + 67 + 54 = 575 = 0x23F.
    QCOMPARE(checkSum(dialog)->text(), QStringLiteral("3F"));
    QVERIFY(dialog.isVisible());
}

void TestCheckSumCalc::cancelCloses()
{
    CheckSumCalc dialog;
    // A zero-delay single shot runs once exec() has started its event loop, so the clicks reach
    // the open modal dialog and Cancel lets exec() return.
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::keyClicks(command(dialog), QStringLiteral("A"));
        QTest::mouseClick(calcButton(dialog), Qt::LeftButton);
        QTest::mouseClick(cancelButton(dialog), Qt::LeftButton);
    });
    dialog.exec();
    QVERIFY(!dialog.isVisible());
    // The dialog lives on the stack, so after Cancel its fields can still be read and keep the sum
    // 41.
    QCOMPARE(checkSum(dialog)->text(), QStringLiteral("41"));
}

void TestCheckSumCalc::closeButtonCloses()
{
    CheckSumCalc dialog;
    // QDialog handles close() by rejecting, which ends the exec() loop below.
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    dialog.exec();
    QVERIFY(!dialog.isVisible());
}

void TestCheckSumCalc::actionOpensDialogAndReportsAfterClosing()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A known message shows whether the status bar changed while the dialog was open.
    w.statusBar()->showMessage(QStringLiteral("before"));

    bool seen = false;
    QString statusWhileOpen;
    QString shown;
    bool startedEmpty = false;
    bool stayedOpen = false;
    QIcon icon;
    // No test macros in here: a failure must not leave the dialog open.
    answerDialog([&](CheckSumCalc *dialog) {
        seen = true;
        statusWhileOpen = statusText(w);
        icon = dialog->windowIcon();
        startedEmpty = command(*dialog)->text().isEmpty() && checkSum(*dialog)->text().isEmpty();
        command(*dialog)->setFocus();
        QTest::keyClicks(command(*dialog), QStringLiteral("[M01V07"));
        QTest::keyClick(command(*dialog), Qt::Key_Return);
        shown = checkSum(*dialog)->text();
        stayedOpen = dialog->isVisible();
        // Cancel ends the modal loop, so the trigger below can return.
        QTest::mouseClick(cancelButton(*dialog), Qt::LeftButton);
    });
    // trigger() returns only after the dialog has closed, so every value captured above is set by
    // now.
    parts::actCheckSumCalc(w)->trigger();

    QVERIFY(seen);
    QVERIFY(startedEmpty);
    QCOMPARE(statusWhileOpen, QStringLiteral("before"));
    QCOMPARE(shown, QStringLiteral("C6"));
    QVERIFY(stayedOpen);
    QCOMPARE(pixels(icon), pixels(QIcon(QStringLiteral(":/res/calculator-icon.png"))));
    // The message appears only after the dialog closes; while it was open the earlier message
    // still showed.
    QCOMPARE(statusText(w), QStringLiteral("Check sum calculator opened!"));
    // The dialog is discarded once it has closed.
    QTRY_VERIFY(w.findChildren<CheckSumCalc *>().isEmpty());
}

void TestCheckSumCalc::eachOpeningStartsEmpty()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Two rounds, each typing "abc" and calculating 26; if the first round's dialog were reused,
    // the second would find those values and fail.
    for (int round = 0; round < 2; ++round) {
        QString typed;
        QString sum;
        answerDialog([&](CheckSumCalc *dialog) {
            typed = command(*dialog)->text();
            sum = checkSum(*dialog)->text();
            QTest::keyClicks(command(*dialog), QStringLiteral("abc"));
            QTest::mouseClick(calcButton(*dialog), Qt::LeftButton);
            dialog->close();
        });
        parts::actCheckSumCalc(w)->trigger();
        QVERIFY2(typed.isEmpty(), qPrintable(typed));
        QVERIFY2(sum.isEmpty(), qPrintable(sum));
        QCOMPARE(statusText(w), QStringLiteral("Check sum calculator opened!"));
    }
}

void TestCheckSumCalc::dialogTouchesNothingElse()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    parts::cmbCommand(w)->addItem(QStringLiteral("{M00****"));
    parts::cmbCommand(w)->setEditText(QStringLiteral("[M01G0D******"));
    w.append_text(QStringLiteral("earlier line\n"));
    // The log in both time forms and the visible log text are taken before the dialog opens, so
    // any change it makes would show in the comparisons below.
    const QString absolute = w.log().snapshot(false);
    const QString relative = w.log().snapshot(true);
    const QString view = parts::logBrowser(w)->toPlainText();

    answerDialog([&](CheckSumCalc *dialog) {
        QTest::keyClicks(command(*dialog), QStringLiteral("[M01V07"));
        QTest::mouseClick(calcButton(*dialog), Qt::LeftButton);
        dialog->close();
    });
    parts::actCheckSumCalc(w)->trigger();

    // The command box keeps its single item and its edited text, although the dialog computed a
    // sum for a different frame.
    QCOMPARE(parts::cmbCommand(w)->count(), 1);
    QCOMPARE(parts::cmbCommand(w)->itemText(0), QStringLiteral("{M00****"));
    QCOMPARE(parts::cmbCommand(w)->currentText(), QStringLiteral("[M01G0D******"));
    QCOMPARE(w.log().snapshot(false), absolute);
    QCOMPARE(w.log().snapshot(true), relative);
    QCOMPARE(parts::logBrowser(w)->toPlainText(), view);
    // No port is open after calculating, so the dialog did not start a connection.
    QVERIFY(!w.link().portIsOpen);
}

QTEST_MAIN(TestCheckSumCalc)
#include "tst_check_sum_calc.moc"
