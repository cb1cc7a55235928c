// The program's style corrections: group box titles inside their frames,
// room around a push button's text, and a main window that keeps its
// command input whole and level when it is small.

#include "app/mainwindow.h"
#include "app/window_style.h"
#include "window_parts.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>
#include <QtTest>

class TestWindowStyle : public QObject
{
    Q_OBJECT

private slots:
    void titleInsideFrame_data();
    void titleInsideFrame();
    void buttonTextHasRoom_data();
    void buttonTextHasRoom();
    void smallWindowKeepsCommandInput_data();
    void smallWindowKeepsCommandInput();
};

void TestWindowStyle::titleInsideFrame_data()
{
    QTest::addColumn<QString>("base");
    for (const QString &key : QStyleFactory::keys())
        QTest::newRow(qPrintable(key)) << key;
}

void TestWindowStyle::titleInsideFrame()
{
    QFETCH(QString, base);
    WindowStyle style(base);
    QWidget window;
    window.setStyle(&style);
    auto *box = new QGroupBox(QStringLiteral("Command Set"), &window);
    box->setStyle(&style);
    auto *row = new QVBoxLayout(box);
    auto *button = new QRadioButton(QStringLiteral("PB / PP"), box);
    row->addWidget(button);
    window.resize(300, 200);
    box->setGeometry(10, 10, 200, box->sizeHint().height());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect frame =
        style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
    const QRect label =
        style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The title lies inside the frame, clear of its edges, and the contents
    // below the title.
    QVERIFY(frame.contains(label));
    QVERIFY(label.top() > frame.top() && label.left() > frame.left());
    QVERIFY(label.width() >= box->fontMetrics().horizontalAdvance(box->title()));
    QVERIFY2(button->geometry().top() > label.bottom(), qPrintable(base));
    QVERIFY(box->rect().contains(button->geometry()));
}

void TestWindowStyle::buttonTextHasRoom_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("long") << "Command Builder";
    QTest::newRow("short") << "send";
    QTest::newRow("mnemonic") << "&execute";
}

void TestWindowStyle::buttonTextHasRoom()
{
    QFETCH(QString, text);
    WindowStyle style(QStringLiteral("Fusion"));
    QPushButton button(text);
    button.setStyle(&style);
    const QFontMetrics metrics = button.fontMetrics();
    const int textWidth = metrics.horizontalAdvance(QString(text).remove(QLatin1Char('&')));
    // At least a character's width free on each side of the text.
    QVERIFY2(button.sizeHint().width() >= textWidth + 2 * metrics.averageCharWidth(),
             qPrintable(QString::number(button.sizeHint().width())));
}

void TestWindowStyle::smallWindowKeepsCommandInput_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("640x480") << QSize(640, 480);
    QTest::newRow("900x700") << QSize(900, 700);
}

void TestWindowStyle::smallWindowKeepsCommandInput()
{
    // Shrinking the window takes from the log, never from the command input,
    // whose command set stands level with the command row.
    QFETCH(QSize, size);
    QApplication::setStyle(new WindowStyle(QStringLiteral("Fusion")));
    MainWindow w;
    w.resize(size);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (QWidget *widget : std::initializer_list<QWidget *>{
             parts::groupBox(w), parts::cmbCommand(w), parts::btnSend(w), parts::btnClear(w),
             parts::btnCommand(w), parts::chkCheckSum(w)}) {
        QCOMPARE(widget->visibleRegion().boundingRect(), widget->rect());
    }
    const auto middle = [&w](QWidget *widget) {
        return widget->mapTo(&w, widget->rect().center()).y();
    };
    QVERIFY(std::abs(middle(parts::rbtnPB(w)) - middle(parts::cmbCommand(w))) <= 2);
    QVERIFY(std::abs(middle(parts::rbtnLAI(w)) - middle(parts::btnSend(w))) <= 2);
}

QTEST_MAIN(TestWindowStyle)
#include "tst_window_style.moc"
