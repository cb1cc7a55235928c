/*
 * Gives tests one typed accessor for each widget, menu or action of the main window, and each
 * accessor is a single call to named() with that object's name. Lookups search all of the window's
 * descendants, so any QObject that holds them can serve as the root. The return type is also
 * checked, because findChild only returns an object that casts to it. A name that is absent or of
 * another class aborts the process rather than returning null, so callers use the results without
 * checking them.
 */
#pragma once

// The main window's widgets and actions by their object names, as tests and
// harnesses reach them: the window keeps its form to itself.

#include "app/highlighter.h"
#include "app/logview.h"
#include "app/returncombobox.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

namespace parts
{

// The child of `window` with this object name; a missing one ends the
// program with its name, so a renamed widget is found at once.
template <typename T> T *named(const QObject &window, const char *name)
{
    // findChild searches recursively and returns only an object whose name matches and that casts
    // to T. If several objects match, Qt returns one of them, so names must stay unique within the
    // window.
    T *found = window.findChild<T *>(QLatin1String(name));
    if (!found) {
        // The class named in the message is the requested T, taken from its static meta-object, so
        // T must be a QObject class with Q_OBJECT.
        std::fprintf(stderr, "no %s named %s in the window\n", T::staticMetaObject.className(),
                     name);
        // Aborting ends the whole process from any caller, harnesses included. QFAIL could not be
        // used here, since it expands to a bare return inside a function that returns a pointer.
        std::abort();
    }
    // Whenever named returns, the pointer is not null.
    return found;
}

inline QWidget *centralwidget(const QObject &w)
{
    // The lower-case name is looked up exactly as written, and the QWidget type lets a widget of
    // any class satisfy the lookup.
    return named<QWidget>(w, "centralwidget");
}

inline QToolBox *toolBox(const QObject &w)
{
    return named<QToolBox>(w, "toolBox");
}

inline QWidget *page(const QObject &w)
{
    // A generic name such as this one matches any QWidget so named anywhere under the window, so
    // it must not be reused elsewhere in the window.
    return named<QWidget>(w, "page");
}

inline QLabel *label(const QObject &w)
{
    return named<QLabel>(w, "label");
}

inline QPushButton *btnSend(const QObject &w)
{
    return named<QPushButton>(w, "btnSend");
}

inline QPushButton *btnClear(const QObject &w)
{
    return named<QPushButton>(w, "btnClear");
}

inline QPushButton *btnCommand(const QObject &w)
{
    return named<QPushButton>(w, "btnCommand");
}

inline QCheckBox *chkCheckSum(const QObject &w)
{
    return named<QCheckBox>(w, "chkCheckSum");
}

inline QGroupBox *groupBox(const QObject &w)
{
    return named<QGroupBox>(w, "groupBox");
}

inline QRadioButton *rbtnPB(const QObject &w)
{
    return named<QRadioButton>(w, "rbtnPB");
}

inline QRadioButton *rbtnLAI(const QObject &w)
{
    return named<QRadioButton>(w, "rbtnLAI");
}

inline QWidget *page_2(const QObject &w)
{
    return named<QWidget>(w, "page_2");
}

inline QLabel *label_2(const QObject &w)
{
    return named<QLabel>(w, "label_2");
}

inline QLineEdit *editFile(const QObject &w)
{
    return named<QLineEdit>(w, "editFile");
}

inline QPushButton *btnSelect(const QObject &w)
{
    return named<QPushButton>(w, "btnSelect");
}

inline QPushButton *btnEdit(const QObject &w)
{
    return named<QPushButton>(w, "btnEdit");
}

inline QPushButton *btnExec(const QObject &w)
{
    return named<QPushButton>(w, "btnExec");
}

inline QPushButton *btnKill(const QObject &w)
{
    return named<QPushButton>(w, "btnKill");
}

inline QGroupBox *groupBox_2(const QObject &w)
{
    return named<QGroupBox>(w, "groupBox_2");
}

inline QToolButton *btnAdvanced(const QObject &w)
{
    // This is looked up as a QToolButton: if the window made it a QPushButton, the cast would fail
    // and the test would abort as if the name were missing.
    return named<QToolButton>(w, "btnAdvanced");
}

inline QLabel *label_5(const QObject &w)
{
    return named<QLabel>(w, "label_5");
}

inline QToolButton *btnFunctions(const QObject &w)
{
    return named<QToolButton>(w, "btnFunctions");
}

inline QLabel *label_7(const QObject &w)
{
    return named<QLabel>(w, "label_7");
}

inline QCheckBox *chkPlain(const QObject &w)
{
    return named<QCheckBox>(w, "chkPlain");
}

inline QGroupBox *gbAdvanced(const QObject &w)
{
    return named<QGroupBox>(w, "gbAdvanced");
}

inline QCheckBox *chkTime(const QObject &w)
{
    return named<QCheckBox>(w, "chkTime");
}

inline QCheckBox *chkRawData(const QObject &w)
{
    return named<QCheckBox>(w, "chkRawData");
}

inline QLabel *label_3(const QObject &w)
{
    return named<QLabel>(w, "label_3");
}

inline QCheckBox *chkRelTime(const QObject &w)
{
    return named<QCheckBox>(w, "chkRelTime");
}

inline QCheckBox *chkTimeOfDay(const QObject &w)
{
    return named<QCheckBox>(w, "chkTimeOfDay");
}

inline QPushButton *btnBuildFilter(const QObject &w)
{
    return named<QPushButton>(w, "btnBuildFilter");
}

inline QLineEdit *regexLine(const QObject &w)
{
    return named<QLineEdit>(w, "regexLine");
}

inline QPushButton *btnFilter(const QObject &w)
{
    return named<QPushButton>(w, "btnFilter");
}

inline QPushButton *btnDeleteFilter(const QObject &w)
{
    return named<QPushButton>(w, "btnDeleteFilter");
}

inline QGroupBox *gbFunctions(const QObject &w)
{
    return named<QGroupBox>(w, "gbFunctions");
}

inline QCheckBox *chkCyclicRequest(const QObject &w)
{
    return named<QCheckBox>(w, "chkCyclicRequest");
}

inline QCheckBox *chkCyclicSend(const QObject &w)
{
    return named<QCheckBox>(w, "chkCyclicSend");
}

inline QPushButton *btnChart(const QObject &w)
{
    return named<QPushButton>(w, "btnChart");
}

inline QPushButton *btnResponseTimes(const QObject &w)
{
    return named<QPushButton>(w, "btnResponseTimes");
}

// The find bar over the log and its parts.
inline QWidget *findBar(const QObject &w)
{
    // Returned as a plain QWidget, so the bar may be built from any widget class, as long as it
    // keeps this name.
    return named<QWidget>(w, "findBar");
}

inline QLineEdit *findText(const QObject &w)
{
    return named<QLineEdit>(w, "findText");
}

inline QCheckBox *findRegex(const QObject &w)
{
    return named<QCheckBox>(w, "findRegex");
}

inline QCheckBox *findCase(const QObject &w)
{
    return named<QCheckBox>(w, "findCase");
}

inline QLabel *findCount(const QObject &w)
{
    return named<QLabel>(w, "findCount");
}

inline LogView *logBrowser(const QObject &w)
{
    // The log view is looked up as the program's own LogView class, so a plain text browser with
    // the same name would fail the cast and abort.
    return named<LogView>(w, "logBrowser");
}

inline QMenu *menu_Edit(const QObject &w)
{
    return named<QMenu>(w, "menu_Edit");
}

// menu_Edit and menu_Edit_2 are two separate menus; each accessor returns only the object with its
// exact name.
inline QMenu *menu_Edit_2(const QObject &w)
{
    return named<QMenu>(w, "menu_Edit_2");
}

inline QMenu *menu_Configuration(const QObject &w)
{
    return named<QMenu>(w, "menu_Configuration");
}

inline QMenu *menu_Help(const QObject &w)
{
    return named<QMenu>(w, "menu_Help");
}

inline QToolBar *toolBar(const QObject &w)
{
    return named<QToolBar>(w, "toolBar");
}

// Actions are found like widgets, through the window's QObject children, so an action is reachable
// only while it is parented under the window.
inline QAction *actSave(const QObject &w)
{
    return named<QAction>(w, "actSave");
}

inline QAction *actLoad(const QObject &w)
{
    return named<QAction>(w, "actLoad");
}

inline QAction *actExit(const QObject &w)
{
    return named<QAction>(w, "actExit");
}

inline QAction *actReset(const QObject &w)
{
    return named<QAction>(w, "actReset");
}

inline QAction *actHighlight(const QObject &w)
{
    return named<QAction>(w, "actHighlight");
}

inline QAction *actInterface(const QObject &w)
{
    return named<QAction>(w, "actInterface");
}

inline QAction *actAbout(const QObject &w)
{
    return named<QAction>(w, "actAbout");
}

inline QAction *actLicense(const QObject &w)
{
    return named<QAction>(w, "actLicense");
}

inline QAction *actManual(const QObject &w)
{
    return named<QAction>(w, "actManual");
}

inline QAction *actHandbook(const QObject &w)
{
    return named<QAction>(w, "actHandbook");
}

inline QAction *actInterfaceTool(const QObject &w)
{
    return named<QAction>(w, "actInterfaceTool");
}

inline QAction *actConnect(const QObject &w)
{
    return named<QAction>(w, "actConnect");
}

inline QAction *actMachine(const QObject &w)
{
    return named<QAction>(w, "actMachine");
}

inline QAction *actDeleteLog(const QObject &w)
{
    return named<QAction>(w, "actDeleteLog");
}

inline QAction *actCheckSumCalc(const QObject &w)
{
    return named<QAction>(w, "actCheckSumCalc");
}

inline QAction *actChart(const QObject &w)
{
    return named<QAction>(w, "actChart");
}

// Widgets the window adds to its form.
inline ReturnBox *cmbCommand(const QObject &w)
{
    // The command combo must be created as a ReturnBox; a plain QComboBox with this name would not
    // cast and would end the test.
    return named<ReturnBox>(w, "cmbCommand");
}
inline QPushButton *btnCancel(const QObject &w)
{
    return named<QPushButton>(w, "btnCancel");
}
inline QLabel *cyclicCommandLabel(const QObject &w)
{
    return named<QLabel>(w, "cyclicCommandLabel");
}
inline QPushButton *btnCancelLogJob(const QObject &w)
{
    return named<QPushButton>(w, "btnCancelLogJob");
}

// The one highlighter of the log view.
inline LogHighlighter *highlighter(const QObject &w)
{
    // The name searched, logHighlighter, differs from the accessor's own name. The highlighter is
    // found only while it is a descendant of the window in the QObject tree.
    return named<LogHighlighter>(w, "logHighlighter");
}

} // namespace parts
