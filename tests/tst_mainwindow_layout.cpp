// Checks the main window's form on its own, on a plain QMainWindow.
#include "app/logview.h"
#include "ui_mainwindow_01_gui.h"

#include <QMetaEnum>
#include <QtTest>
#include <array>
#include <memory>

namespace
{

QString caption(const QObject *o)
{
    if (qobject_cast<const QGroupBox *>(o) || qobject_cast<const QMenu *>(o))
        return o->property("title").toString();
    if (qobject_cast<const QToolBar *>(o))
        return o->property("windowTitle").toString();
    return o->property("text").toString();
}

// Widgets by name, spacers by size and horizontal policy, nested layouts by class.
QString describe(QLayoutItem *item)
{
    // Returns the widget's object name for a widget item, a text such as "spacer 40x20 Expanding"
    // for a spacer (the size hint and the key of its horizontal policy), and otherwise the class
    // name of the nested layout, so the expected lists in layouts_data can be written as plain
    // strings.
    if (QWidget *w = item->widget())
        return w->objectName();
    if (QSpacerItem *s = item->spacerItem())
        return QString("spacer %1x%2 %3")
            .arg(s->sizeHint().width())
            .arg(s->sizeHint().height())
            .arg(QMetaEnum::fromType<QSizePolicy::Policy>().valueToKey(
                s->sizePolicy().horizontalPolicy()));
    return QString(item->layout()->metaObject()->className());
}

// Class name first; grid cells as "item@row,col" (plus "RxC" spans), sorted.
QStringList describe(QLayout *layout)
{
    // Builds the list that layouts() compares. For a grid such as the command input page it yields
    // "QGridLayout" followed by entries like "groupBox@0,4 2x1", where the span appears only when
    // it is not 1x1.
    QStringList items;
    // The result is null for box layouts, so only grid items get a position suffix and get sorted.
    auto *grid = qobject_cast<QGridLayout *>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        // Each item is described in the order returned by itemAt. For a box layout this is the
        // visual order, so that order is kept as it is.
        QString d = describe(layout->itemAt(i));
        if (grid) {
            int row, col, rowSpan, colSpan;
            // For a grid, itemAt order follows insertion rather than cell position, so the
            // position is read back from the layout itself.
            grid->getItemPosition(i, &row, &col, &rowSpan, &colSpan);
            d += QString("@%1,%2").arg(row).arg(col);
            if (rowSpan != 1 || colSpan != 1)
                d += QString(" %1x%2").arg(rowSpan).arg(colSpan);
        }
        items << d;
    }
    // Sorting makes grid lists independent of the order in which the form added the cells. The
    // sort is lexical on the whole string, so "btnClear@1,2" comes before "btnCommand@0,3".
    if (grid)
        items.sort();
    // The class name is added after the sort so that it always stays first in the list.
    items.prepend(layout->metaObject()->className());
    return items;
}

// Lists a widget's actions as names. A separator becomes "-", and an action that opens a submenu
// is named by its menu. For that reason the menu bar's row in menus_data lists menu names, not
// action names.
QStringList entries(const QWidget *w)
{
    QStringList names;
    for (const QAction *a : w->actions())
        names << (a->isSeparator() ? QString("-")
                  : a->menu()      ? a->menu()->objectName()
                                   : a->objectName());
    return names;
}

} // namespace

class TestMainWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void window();
    void objects_data();
    void objects();
    void layouts_data();
    void layouts();
    void menus_data();
    void menus();
    void toolBar();
    void actions();
    void couplings_data();
    void couplings();
    void tabOrder_data();
    void tabOrder();
    void logView();

private:
    // Searches the window's whole tree by object name. It returns null when nothing matches and
    // also when several objects share the name, so each lookup checks that the name is unique as
    // well as present.
    template <class T = QObject> T *get(const QString &name) const
    {
        const auto found = win->findChildren<T *>(name);
        // With an empty name, findChildren matches every child of type T, so a malformed step that
        // lacks a name gets null and fails its check.
        return found.size() == 1 ? found.first() : nullptr;
    }

    // Rebuilt by init() before every test function and every data row, so no test sees the clicks,
    // shows or checks of another.
    std::unique_ptr<QMainWindow> win;
    // Its pointers refer to children of win. They are only valid between init() and cleanup().
    Ui_MainWindow ui;
};

void TestMainWindowLayout::init()
{
    win = std::make_unique<QMainWindow>();
    // The window is a plain QMainWindow, so every object, property and signal coupling checked
    // below comes from setupUi alone.
    ui.setupUi(win.get());
}

void TestMainWindowLayout::cleanup()
{
    // Destroying the window deletes all the widgets and actions it owns. After this the pointers
    // held in ui must not be used until the next init().
    win.reset();
}

void TestMainWindowLayout::window()
{
    QCOMPARE(win->objectName(), "MainWindow");
    QCOMPARE(win->windowTitle(), "Vandrel");
    QCOMPARE(win->size(), QSize(900, 700));
    QCOMPARE(win->centralWidget(), get<QWidget>("centralwidget"));
    QCOMPARE(win->menuBar(), get<QMenuBar>("menubar"));
    QCOMPARE(win->statusBar(), get<QStatusBar>("statusBar"));
    // The window's constructor adds the command box through this member.
    QCOMPARE(ui.commandLayout->objectName(), "commandLayout");
    // Checks that the member and the page's installed layout are one object, not merely two
    // layouts that share a name.
    QCOMPARE(ui.page->layout(), ui.commandLayout);

    auto *box = get<QToolBox>("toolBox");
    QVERIFY(box);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->widget(0), get<QWidget>("page"));
    QCOMPARE(box->itemText(0), "Command Input");
    QCOMPARE(box->widget(1), get<QWidget>("page_2"));
    QCOMPARE(box->itemText(1), "Script Files");
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->frameShape(), QFrame::StyledPanel);
    QCOMPARE(box->frameShadow(), QFrame::Plain);
    // Both boxes must keep the same policies: Minimum across and Maximum down.
    for (const char *name : {"toolBox", "groupBox"}) {
        QVERIFY(get<QWidget>(name));
        const QSizePolicy p = get<QWidget>(name)->sizePolicy();
        QCOMPARE(p.horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(p.verticalPolicy(), QSizePolicy::Maximum);
    }
    QCOMPARE(get<QWidget>("page_2")->layout()->objectName(), "gridLayout_2");
    // QVERIFY comes before the dereference on the next line, so a missing button fails the test
    // instead of crashing it.
    for (const char *name : {"btnAdvanced", "btnFunctions"}) {
        QVERIFY(get<QToolButton>(name));
        QCOMPARE(get<QToolButton>(name)->arrowType(), Qt::DownArrow);
    }
}

void TestMainWindowLayout::objects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("text");
    // Space-separated facts that must hold at start.
    QTest::addColumn<QString>("state");

    // One row per object: object name, exact class, caption as returned by caption(), and facts.
    // An empty caption is expected for objects that have no title or text property.
    const QList<std::array<const char *, 4>> rows = {
        {"centralwidget", "QWidget", "", ""},
        {"toolBox", "QToolBox", "", ""},
        {"page", "QWidget", "", ""},
        {"label", "QLabel", "Command to send:", ""},
        {"btnSend", "QPushButton", "&send", "enabled"},
        {"btnClear", "QPushButton", "clear", "enabled"},
        {"btnCommand", "QPushButton", "Command Builder", "enabled"},
        {"chkCheckSum", "QCheckBox", "Check Sum", "disabled unchecked"},
        {"groupBox", "QGroupBox", "Command Set", ""},
        {"rbtnPB", "QRadioButton", "PB / PP", "checked"},
        {"rbtnLAI", "QRadioButton", "LAI", "unchecked"},
        {"page_2", "QWidget", "", ""},
        {"label_2", "QLabel", "Select File:", ""},
        {"editFile", "QLineEdit", "", ""},
        {"btnSelect", "QPushButton", "Select File", ""},
        {"btnEdit", "QPushButton", "edit Script", ""},
        {"btnExec", "QPushButton", "&execute", ""},
        {"btnKill", "QPushButton", "&kill", ""},
        {"groupBox_2", "QGroupBox", "Log", ""},
        {"btnAdvanced", "QToolButton", "...", "checkable unchecked"},
        {"label_5", "QLabel", "Advanced", ""},
        {"btnFunctions", "QToolButton", "...", "checkable unchecked"},
        {"label_7", "QLabel", "Functions", ""},
        {"chkPlain", "QCheckBox", "plain value", "enabled unchecked"},
        {"gbAdvanced", "QGroupBox", "Advanced", "hidden"},
        {"chkTime", "QCheckBox", "Timestamps", "checked"},
        {"chkRawData", "QCheckBox", "Raw Data", "enabled unchecked"},
        {"label_3", "QLabel", "Regex Filter:", ""},
        {"chkRelTime", "QCheckBox", "relative Timestamps", "enabled unchecked"},
        {"btnBuildFilter", "QPushButton", "build filter", ""},
        {"regexLine", "QLineEdit", "", ""},
        {"btnFilter", "QPushButton", "filter", ""},
        {"btnDeleteFilter", "QPushButton", "delete", ""},
        {"gbFunctions", "QGroupBox", "Functions", "hidden"},
        {"chkCyclicRequest", "QCheckBox", "cyclic request", "enabled unchecked"},
        {"chkCyclicSend", "QCheckBox", "cyclic send", "enabled unchecked"},
        {"btnChart", "QPushButton", "chart", "enabled"},
        {"btnResponseTimes", "QPushButton", "response times", "enabled"},
        {"logBrowser", "LogView", "", "readOnly"},
        {"menubar", "QMenuBar", "", ""},
        {"statusBar", "QStatusBar", "", ""},
        {"toolBar", "QToolBar", "toolBar", ""},
        {"menu_Edit", "QMenu", "&File", ""},
        {"menu_Edit_2", "QMenu", "&Edit", ""},
        {"menu_Configuration", "QMenu", "&Configuration", ""},
        {"menu_Help", "QMenu", "&Help", ""},
        {"actSave", "QAction", "Save Log", "unchecked"},
        {"actLoad", "QAction", "Load Log", "unchecked"},
        {"actExit", "QAction", "E&xit", "unchecked"},
        {"actReset", "QAction", "&Reset Time", "unchecked"},
        {"actHighlight", "QAction", "Syntax Highlighter", "checkable checked"},
        {"actInterface", "QAction", "Interface", "unchecked"},
        {"actAbout", "QAction", "About", "unchecked"},
        {"actLicense", "QAction", "License", "unchecked"},
        {"actManual", "QAction", "Manual", "unchecked"},
        {"actHandbook", "QAction", "Handbook", "unchecked"},
        {"actInterfaceTool", "QAction", "Interface", "unchecked"},
        {"actConnect", "QAction", "connect", "unchecked"},
        {"actMachine", "QAction", "machine info", "unchecked"},
        {"actDeleteLog", "QAction", "delete log", "unchecked"},
        {"actCheckSumCalc", "QAction", "check sum calculator", "unchecked"},
        {"actChart", "QAction", "chart", "unchecked"},
    };
    // Each row is named after its object, so a failure report says which object failed.
    for (const auto &r : rows)
        QTest::newRow(r[0]) << r[0] << r[1] << r[2] << r[3];
}

void TestMainWindowLayout::objects()
{
    QFETCH(QString, name);
    QFETCH(QString, cls);
    QFETCH(QString, text);
    QFETCH(QString, state);

    // The default QObject type lets one row cover widgets, menus and actions alike.
    QObject *o = get(name);
    QVERIFY2(o, "missing or not unique");
    // Compares the most derived class name. LogView must therefore be listed as LogView, not as a
    // Qt base class.
    QCOMPARE(o->metaObject()->className(), cls);
    QCOMPARE(caption(o), text);
    // SkipEmptyParts makes an empty state string check nothing.
    for (const QString &fact : state.split(' ', Qt::SkipEmptyParts)) {
        bool holds = false;
        if (fact == "enabled" || fact == "disabled")
            holds = o->property("enabled").toBool() == (fact == "enabled");
        else if (fact == "checked" || fact == "unchecked")
            holds = o->property("checked").toBool() == (fact == "checked");
        else if (fact == "hidden")
            holds = qobject_cast<QWidget *>(o)->isHidden();
        else
            holds = o->property(qPrintable(fact)).toBool();
        QVERIFY2(holds, qPrintable(fact));
    }
}

void TestMainWindowLayout::layouts_data()
{
    QTest::addColumn<QString>("owner");
    // For "log row", index 0 selects the horizontal layout that sits first in groupBox_2's
    // vertical layout.
    QTest::addColumn<int>("nested"); // index of a sub-layout in the owner's layout, or -1
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("central") << "centralwidget" << -1
                             << QStringList{"QVBoxLayout", "toolBox", "groupBox_2"};
    QTest::newRow("command input")
        << "page" << -1 << QStringList{"QGridLayout",     "btnClear@1,2",
                                       "btnCommand@0,3",  "btnSend@1,1",
                                       "chkCheckSum@1,3", "groupBox@0,4 2x1",
                                       "label@0,0",       "spacer 40x20 Expanding@1,0"};
    QTest::newRow("command set") << "groupBox" << -1
                                 << QStringList{"QHBoxLayout", "rbtnPB", "rbtnLAI"};
    QTest::newRow("script files") << "page_2" << -1
                                  << QStringList{"QGridLayout",           "btnEdit@1,3",
                                                 "btnExec@1,5",           "btnKill@0,5",
                                                 "btnSelect@1,1",         "editFile@1,0",
                                                 "label_2@0,0",           "spacer 10x20 Fixed@1,2",
                                                 "spacer 10x20 Fixed@1,4"};
    QTest::newRow("log") << "groupBox_2" << -1
                         << QStringList{"QVBoxLayout", "QHBoxLayout", "gbAdvanced", "gbFunctions",
                                        "logBrowser"};
    QTest::newRow("log row") << "groupBox_2" << 0
                             << QStringList{
                                    "QHBoxLayout",        "btnAdvanced",  "label_5",
                                    "spacer 20x20 Fixed", "btnFunctions", "label_7",
                                    "spacer 20x20 Fixed", "chkPlain",     "spacer 40x20 Expanding"};
    QTest::newRow("advanced") << "gbAdvanced" << -1
                              << QStringList{"QGridLayout",         "btnBuildFilter@1,1",
                                             "btnDeleteFilter@1,4", "btnFilter@1,3",
                                             "chkRawData@0,1",      "chkRelTime@1,0",
                                             "chkTime@0,0",         "label_3@0,2",
                                             "regexLine@1,2",       "spacer 160x20 Maximum@1,5"};
    QTest::newRow("functions") << "gbFunctions" << -1
                               << QStringList{"QHBoxLayout",        "chkCyclicRequest",
                                              "spacer 20x20 Fixed", "chkCyclicSend",
                                              "spacer 20x20 Fixed", "btnChart",
                                              "btnResponseTimes",   "spacer 40x20 Expanding"};
}

void TestMainWindowLayout::layouts()
{
    QFETCH(QString, owner);
    QFETCH(int, nested);
    QFETCH(QStringList, expected);

    auto *w = get<QWidget>(owner);
    QVERIFY(w && w->layout());
    QLayout *layout = w->layout();
    // A nested index is checked against count() first, so an out-of-range index fails instead of
    // reading past the layout.
    if (nested >= 0) {
        QVERIFY(nested < layout->count());
        // layout() is null when that item is a widget or a spacer, and the next QVERIFY catches
        // that case.
        layout = layout->itemAt(nested)->layout();
        QVERIFY(layout);
    }
    QCOMPARE(describe(layout), expected);
}

void TestMainWindowLayout::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("bar") << "menubar"
                         << QStringList{"menu_Edit", "menu_Edit_2", "menu_Configuration",
                                        "menu_Help"};
    QTest::newRow("file") << "menu_Edit" << QStringList{"actSave", "actLoad", "-", "actExit"};
    QTest::newRow("edit") << "menu_Edit_2" << QStringList{"actReset", "actHighlight"};
    QTest::newRow("configuration") << "menu_Configuration" << QStringList{"actInterface"};
    QTest::newRow("help") << "menu_Help"
                          << QStringList{"actAbout", "actLicense", "actManual", "actHandbook"};
}

void TestMainWindowLayout::menus()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, expected);

    // Menus and the menu bar are both looked up as widgets, because entries() only needs
    // QWidget::actions().
    auto *w = get<QWidget>(menu);
    QVERIFY(w);
    QCOMPARE(entries(w), expected);
}

void TestMainWindowLayout::toolBar()
{
    auto *bar = get<QToolBar>("toolBar");
    QVERIFY(bar);
    QCOMPARE(win->toolBarArea(bar), Qt::TopToolBarArea);
    QCOMPARE(bar->iconSize(), QSize(16, 16));
    QCOMPARE(entries(bar),
             (QStringList{"actInterfaceTool", "-", "actConnect", "-", "actMachine", "-",
                          "actDeleteLog", "-", "actCheckSumCalc", "-", "actChart"}));
    // This lookup has no null check before the dereference.
    QCOMPARE(get<QAction>("actConnect")->toolTip(), "connect");
}

void TestMainWindowLayout::actions()
{
    // Icons come from the window's constructor; mnemonics are the only keys.
    const auto all = win->findChildren<QAction *>();
    // The lower bound stops an empty search from passing the loop below without checking anything.
    QVERIFY(all.size() >= 15);
    for (const QAction *a : all) {
        QVERIFY2(a->icon().isNull(), qPrintable(a->objectName()));
        QVERIFY2(a->shortcuts().isEmpty(), qPrintable(a->objectName()));
    }
}

void TestMainWindowLayout::couplings_data()
{
    // Steps: "click W" (QAbstractButton::click), "mouse W" (real mouse click),
    // "set W 0|1" (setChecked from code); checks: "enabled|checked|hidden W 0|1".
    QTest::addColumn<QStringList>("steps");

    // Each row is a script that couplings() runs in order from the form's initial state. In each
    // row, "click" and "mouse" emit clicked, while "set" changes only the checked state. A
    // coupling that still holds after "set" therefore reacts to toggling, and one that does not
    // reacts only to clicks.
    QTest::newRow("command set gates check sum")
        << QStringList{"mouse rbtnLAI",         "checked rbtnPB 0",      "enabled chkCheckSum 1",
                       "click chkCheckSum",     "checked chkCheckSum 1", "click rbtnPB",
                       "enabled chkCheckSum 0", "checked chkCheckSum 1", "set rbtnLAI 1",
                       "enabled chkCheckSum 1"};
    QTest::newRow("timestamps gate relative")
        << QStringList{"click chkTime",        "enabled chkRelTime 0", "click chkTime",
                       "enabled chkRelTime 1", "set chkTime 0",        "enabled chkRelTime 0"};
    QTest::newRow("plain and raw exclude") << QStringList{
        "mouse chkPlain",   "enabled chkRawData 0", "mouse chkPlain",   "enabled chkRawData 1",
        "click chkRawData", "enabled chkPlain 0",   "set chkRawData 0", "enabled chkPlain 1"};
    // The last two steps show that setChecked alone leaves gbAdvanced hidden, so the arrow shows
    // the box only when clicked.
    QTest::newRow("advanced arrow")
        << QStringList{"hidden gbAdvanced 1", "mouse btnAdvanced",  "checked btnAdvanced 1",
                       "hidden gbAdvanced 0", "mouse btnAdvanced",  "hidden gbAdvanced 1",
                       "set btnAdvanced 1",   "hidden gbAdvanced 1"};
    QTest::newRow("functions arrow")
        << QStringList{"hidden gbFunctions 1", "mouse btnFunctions",  "checked btnFunctions 1",
                       "hidden gbFunctions 0", "mouse btnFunctions",  "hidden gbFunctions 1",
                       "set btnFunctions 1",   "hidden gbFunctions 1"};
    QTest::newRow("cyclic request clicks") << QStringList{
        "click chkCyclicRequest",  "enabled chkCyclicSend 0", "click chkCyclicRequest",
        "enabled chkCyclicSend 1", "set chkCyclicRequest 1",  "enabled chkCyclicSend 1"};
    QTest::newRow("cyclic send clicks") << QStringList{
        "click chkCyclicSend",        "enabled chkCyclicRequest 0", "click chkCyclicSend",
        "enabled chkCyclicRequest 1", "set chkCyclicSend 1",        "enabled chkCyclicRequest 1"};
}

void TestMainWindowLayout::couplings()
{
    QFETCH(QStringList, steps);

    // Real mouse clicks need a shown window.
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    for (const QString &step : steps) {
        // The step is split on single spaces: the verb, then the object name, then 0 or 1 where
        // the step takes a value.
        const QStringList p = step.split(' ');
        auto *w = get<QWidget>(p.value(1));
        // The button is null for group boxes. "hidden" works on any widget, so it is handled
        // before the button is required.
        auto *button = qobject_cast<QAbstractButton *>(w);
        QVERIFY2(w, qPrintable(step));
        const QString &verb = p.at(0);
        // Only "1" means on. A missing or other value reads as off.
        const bool on = p.value(2) == "1";
        if (verb == "hidden") {
            QVERIFY2(w->isHidden() == on, qPrintable(step));
            continue;
        }
        QVERIFY2(button, qPrintable(step));
        if (verb == "click") {
            // click() toggles a checkable button and emits clicked. It works even on a button that
            // is hidden or covered.
            button->click();
        } else if (verb == "mouse") {
            // mouseClick sends events at the button's position, which only reaches a visible
            // button. This is why rows use "click" for chkTime and chkRawData, which sit inside
            // the initially hidden gbAdvanced.
            QVERIFY2(button->isVisible(), qPrintable(step));
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (verb == "set") {
            button->setChecked(on);
        } else if (verb == "enabled") {
            QVERIFY2(button->isEnabled() == on, qPrintable(step));
        } else if (verb == "checked") {
            QVERIFY2(button->isChecked() == on, qPrintable(step));
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

void TestMainWindowLayout::tabOrder_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");

    // Widgets in the order that Tab must visit them. Widgets not listed here are either not
    // tab-focusable or are skipped by the walk in tabOrder().
    const QStringList chain{"btnSend",    "btnClear",       "btnCommand", "chkCheckSum",
                            "rbtnPB",     "rbtnLAI",        "editFile",   "btnSelect",
                            "btnEdit",    "btnExec",        "chkTime",    "chkRelTime",
                            "chkRawData", "btnBuildFilter", "regexLine",  "logBrowser"};
    // Each consecutive pair becomes a row named like "btnSend>btnClear", so the 16 names give 15
    // rows.
    for (int i = 0; i + 1 < chain.size(); ++i)
        QTest::addRow("%s>%s", qPrintable(chain[i]), qPrintable(chain[i + 1]))
            << chain[i] << chain[i + 1];
}

void TestMainWindowLayout::tabOrder()
{
    QFETCH(QString, from);
    QFETCH(QString, to);

    // The next widget that Tab can reach, past the sender's own inner widgets.
    auto *first = get<QWidget>(from);
    QVERIFY(first && get<QWidget>(to));
    // If the target could not take Tab focus, the walk below would skip it and report a misleading
    // neighbour.
    QVERIFY(get<QWidget>(to)->focusPolicy() & Qt::TabFocus);
    QWidget *next = first->nextInFocusChain();
    // Stepping past descendants of the start widget skips its inner widgets. Stepping past widgets
    // without TabFocus matches what Tab can reach. If the walk comes back to the start, the
    // comparison fails with the start's own name.
    while (next != first && (first->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    QCOMPARE(next->objectName(), to);
}

void TestMainWindowLayout::logView()
{
    auto *view = get<LogView>("logBrowser");
    QVERIFY(view);
    QVERIFY(view->isReadOnly());
    QVERIFY(view->styleSheet().contains("Mono"));
    // Polishing applies the style sheet to the widget. Before that, font() may still report the
    // default family instead of the one the sheet sets.
    view->ensurePolished();
    QCOMPARE(view->font().family(), "Mono");
}

// A test main is needed because this test creates widgets, which require an application object
// before any test function runs.
QTEST_MAIN(TestMainWindowLayout)
#include "tst_mainwindow_layout.moc"
