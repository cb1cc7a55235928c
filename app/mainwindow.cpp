#include "app/mainwindow.h"

#include "app/chart_window.h"
#include "app/command_history.h"
#include "app/cyclic.h"
#include "app/exchange_controls.h"
#include "app/favourites.h"
#include "app/find_bar.h"
#include "app/help.h"
#include "app/highlighter.h"
#include "app/host_paths.h"
#include "app/mqtt_password.h"
#include "app/script_runner.h"
#include "app/window_fit.h"
#include "dialogs/build_filter.h"
#include "dialogs/check_sum_calc.h"
#include "dialogs/command_builder.h"
#include "dialogs/interface.h"
#include "log/journal.h"
#include "log/logfile.h"
#include "protocol/command_set.h"
#include "protocol/hex_input.h"
#include "protocol/plain_value.h"
#include "publish/publisher.h"
#include "ui_mainwindow_01_gui.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

const QString logFileFilter = QStringLiteral("text file (*.txt)");
const QString timeOfDayFileFilter = QStringLiteral("text file with time of day (*.txt)");
const QString allFilesFilter = QStringLiteral("all files (*)");

namespace
{
const QString wrongCommandText = QStringLiteral("No command given or wrong command set selected!");
// A log longer than this is saved in the background.
constexpr qint64 backgroundBytes = qint64(8) << 20;
} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(std::make_unique<Ui_MainWindow>())
{
    ui->setupUi(this);
    windowfit::manage(this, QStringLiteral("main"));
    plainValue = plain_value;

    cmbCommand = new ReturnBox(ui->page);
    cmbCommand->setObjectName(QStringLiteral("cmbCommand"));
    // It takes the width that the form's expanding spacer held.
    cmbCommand->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The form holds a spacer in the command box's cell; the box takes it.
    if (QLayoutItem *item = ui->commandLayout->itemAtPosition(1, 0)) {
        ui->commandLayout->removeItem(item);
        delete item;
    }
    // "text" sends the command as a frame of the command set; "hex" the
    // bytes typed, as they are.
    cmbInputMode = new QComboBox(ui->page);
    cmbInputMode->setObjectName(QStringLiteral("cmbInputMode"));
    cmbInputMode->addItems({QStringLiteral("text"), QStringLiteral("hex")});
    cmbInputMode->setToolTip(
        QStringLiteral("text: the command completed to a frame of the command set; hex: the "
                       "bytes typed as pairs of hex digits, sent exactly as they are"));
    auto *commandRow = new QHBoxLayout;
    commandRow->setContentsMargins(0, 0, 0, 0);
    commandRow->addWidget(cmbCommand);
    commandRow->addWidget(cmbInputMode);
    ui->commandLayout->addLayout(commandRow, 1, 0);
    // "Cancel" stands beside "send".
    btnCancel = new QPushButton(QStringLiteral("Cancel"), ui->page);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Stop waiting for the answer (Esc)"));
    auto *sendRow = new QHBoxLayout;
    sendRow->setContentsMargins(0, 0, 0, 0);
    ui->commandLayout->removeWidget(ui->btnSend);
    sendRow->addWidget(ui->btnSend);
    sendRow->addWidget(btnCancel);
    ui->commandLayout->addLayout(sendRow, 1, 1);
    // Which command cyclic send repeats, above the command box.
    cyclicCommandLabel = new QLabel(ui->page);
    cyclicCommandLabel->setObjectName(QStringLiteral("cyclicCommandLabel"));
    cyclicCommandLabel->setTextFormat(Qt::PlainText);
    cyclicCommandLabel->hide();
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    ui->commandLayout->removeWidget(ui->label);
    titleRow->addWidget(ui->label);
    titleRow->addWidget(cyclicCommandLabel);
    titleRow->addStretch();
    ui->commandLayout->addLayout(titleRow, 0, 0);
    setTabOrder(cmbCommand, cmbInputMode);
    setTabOrder(cmbInputMode, ui->btnSend);
    setTabOrder(ui->btnSend, btnCancel);
    // The command set's buttons stand level with the command row: the box
    // ends with that row, and keeps below its buttons what the row keeps
    // below the command box.
    ui->commandLayout->setAlignment(ui->groupBox, Qt::AlignBottom);
    QMargins setMargins = ui->horizontalLayout->contentsMargins();
    setMargins.setBottom(
        std::max(0, (cmbCommand->sizeHint().height() - ui->rbtnPB->sizeHint().height()) / 2));
    ui->horizontalLayout->setContentsMargins(setMargins);
    // The tool box shows each page in a scroll area, which would shrink
    // below the page in a small window and cut it off; each page keeps the
    // room it needs and the log gives way instead.
    for (QWidget *toolPage : {ui->page, ui->page_2}) {
        for (QWidget *up = toolPage->parentWidget(); up && up != ui->toolBox;
             up = up->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                area->setMinimumSize(toolPage->minimumSizeHint());
                break;
            }
        }
    }

    // "time of day" stands beside "relative Timestamps": either shows
    // another time in the place of the seconds since the clock started.
    chkTimeOfDay = new QCheckBox(QStringLiteral("time of day"), ui->gbAdvanced);
    chkTimeOfDay->setObjectName(QStringLiteral("chkTimeOfDay"));
    chkTimeOfDay->setToolTip(
        QStringLiteral("Show the wall-clock time of each entry (with its date where it changes)"));
    auto *timesRow = new QHBoxLayout;
    timesRow->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout->removeWidget(ui->chkRelTime);
    timesRow->addWidget(ui->chkRelTime);
    timesRow->addWidget(chkTimeOfDay);
    ui->gridLayout->addLayout(timesRow, 1, 0);
    // The wider row below would stretch "Timestamps" beyond its text.
    ui->gridLayout->setAlignment(ui->chkTime, Qt::AlignLeft);
    setTabOrder(ui->chkRelTime, chkTimeOfDay);
    connect(ui->chkTime, &QCheckBox::toggled, chkTimeOfDay, &QCheckBox::setEnabled);
    // Response times and the time of day exclude each other.
    connect(chkTimeOfDay, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            ui->chkRelTime->setChecked(false);
    });
    connect(ui->chkRelTime, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            chkTimeOfDay->setChecked(false);
    });

    // "hex" stands beside "Raw Data": the three renderings of an entry's
    // bytes (raw, hex, plain value) exclude each other.
    chkHex = new QCheckBox(QStringLiteral("hex"), ui->gbAdvanced);
    chkHex->setObjectName(QStringLiteral("chkHex"));
    chkHex->setToolTip(QStringLiteral("Show the bytes of each entry in hexadecimal"));
    auto *bytesRow = new QHBoxLayout;
    bytesRow->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout->removeWidget(ui->chkRawData);
    bytesRow->addWidget(ui->chkRawData);
    bytesRow->addWidget(chkHex);
    bytesRow->addStretch();
    ui->gridLayout->addLayout(bytesRow, 0, 1);
    setTabOrder(ui->chkRawData, chkHex);
    connect(chkHex, &QCheckBox::toggled, ui->chkRawData, &QCheckBox::setDisabled);
    connect(chkHex, &QCheckBox::toggled, ui->chkPlain, &QCheckBox::setDisabled);
    connect(ui->chkRawData, &QCheckBox::toggled, chkHex, &QCheckBox::setDisabled);
    connect(ui->chkPlain, &QCheckBox::toggled, chkHex, &QCheckBox::setDisabled);

    set_icons();

    ui->gbAdvanced->hide();
    ui->gbFunctions->hide();
    // The favourites stand under the functions and show with them: in the
    // tool boxes' scrolling area they take no room from the log.
    auto *gbFavourites =
        new QGroupBox(QStringLiteral("Favourites"), ui->gbFunctions->parentWidget());
    gbFavourites->setObjectName(QStringLiteral("gbFavourites"));
    new QVBoxLayout(gbFavourites);
    gbFavourites->hide();
    ui->verticalLayout_2->insertWidget(ui->verticalLayout_2->indexOf(ui->gbFunctions) + 1,
                                       gbFavourites);
    connect(ui->btnFunctions, &QAbstractButton::clicked, gbFavourites, &QWidget::setVisible);
    // The serial control lines stand under the favourites, with the
    // functions, while the open link offers them.
    make_line_signals();
    ui->verticalLayout_2->insertWidget(ui->verticalLayout_2->indexOf(gbFavourites) + 1,
                                       gbLineSignals);
    windowfit::scroll_when_short(ui->verticalLayout_2,
                                 {ui->gbAdvanced, ui->gbFunctions, gbFavourites, gbLineSignals});

    homePath = host::home_folder();

    // The parts that do the work.
    scriptRunner = new ScriptRunner(ui->editFile, commLog, this);
    helpMenu = new HelpMenu(this);
    cyclicBoxes = new CyclicBoxes({ui->chkCyclicSend, ui->chkCyclicRequest, cmbCommand,
                                   cyclicCommandLabel, [this] { configure_interface(); },
                                   [this](const QString &command) { return frame_for(command); }},
                                  lineSession, this);
    exchangeControls = new ExchangeControls({ui->btnSend, btnCancel, ui->actMachine, statusBar()},
                                            lineSession, this);
    // Favourites, in their box under the functions. One is sent as if
    // chosen in the command box, under the command set it was saved under;
    // its repetition asks the session as cyclic send does.
    favouritesPanel = new FavouritesPanel(
        {[this] { return cmbCommand->currentText(); }, [this] { return framing(); },
         [this] { return ui->chkCheckSum->isChecked(); },
         [this](const Favourite &favourite) { send_favourite(favourite); },
         [this](const QString &title, const QString &name) -> std::optional<QString> {
             bool ok = false;
             const QString text = QInputDialog::getText(this, title, QStringLiteral("Name:"),
                                                        QLineEdit::Normal, name, &ok);
             return ok ? std::optional<QString>(text) : std::nullopt;
         }},
        lineSession, gbFavourites);
    gbFavourites->layout()->addWidget(favouritesPanel);
    // Each command-set choice keeps its own history.
    const auto historyName = [this] {
        return framing() == Framing::Lai ? QStringLiteral("LAI") : QStringLiteral("PB_PP");
    };
    history = new CommandHistory(cmbCommand, historyName(), this);
    connect(ui->rbtnLAI, &QRadioButton::toggled, history,
            [this, historyName] { history->select_set(historyName()); });

    // Lines may come a thousand a second. The first after a quiet spell is
    // shown at once; while they stream, the link tells of them, and the view
    // is redrawn, at most twenty times a second and never more often than
    // the screen shows frames: faster scrolling text is not read, and every
    // redraw costs.
    const qreal refresh = screen() ? screen()->refreshRate() : 60;
    const int frameMs = int(1000 / (refresh >= 1 ? refresh : 60));
    linkController.set_notice_interval(
        std::chrono::milliseconds(std::max(frameMs, streamingRedrawMs)));

    ui->logBrowser->setLog(&commLog);
    // The find bar stands over the log, hidden until Ctrl+F.
    auto *findBar = new FindBar(ui->logBrowser, this);
    if (auto *column = qobject_cast<QBoxLayout *>(ui->logBrowser->parentWidget()->layout()))
        column->insertWidget(column->indexOf(ui->logBrowser), findBar);
    // The log keeps ten lines where the screen has room for them beside
    // every other part at its least, and gives way down to five where it
    // has not, so that the window (and its status bar) stays on the screen
    // whatever the font.
    LogView *logView = ui->logBrowser;
    windowfit::give_way(this, logView, [logView](int room) {
        int lines = LogView::preferredLines;
        while (lines > LogView::fewestLines && logView->heightFor(lines) > room)
            --lines;
        logView->setMinimumLines(lines);
    });
    ui->actSave->setShortcut(QKeySequence::Save);
    ui->actLoad->setShortcut(QKeySequence::Open);
    attach_highlighter(new SyntaxHighlighter(ui->logBrowser));
    start_journal();

    // The state of the link stays in view at the foot of the window.
    linkStateLabel = new QLabel(this);
    linkStateLabel->setObjectName(QStringLiteral("linkState"));
    linkStateLabel->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(linkStateLabel);
    show_link_state();
    // The broker's part, shown while the log goes to one; the outbox's size
    // is read twice a second, the broker's changes as they come.
    // A line between the link's state and the broker's, so that the two
    // read as two parts.
    mqttSeparator = new QFrame(this);
    mqttSeparator->setFrameShape(QFrame::VLine);
    mqttSeparator->setFrameShadow(QFrame::Sunken);
    statusBar()->addPermanentWidget(mqttSeparator);
    mqttSeparator->hide();
    mqttStateLabel = new QLabel(this);
    mqttStateLabel->setObjectName(QStringLiteral("mqttState"));
    mqttStateLabel->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(mqttStateLabel);
    mqttStateLabel->hide();
    mqttStateTimer = new QTimer(this);
    mqttStateTimer->setInterval(500);
    connect(mqttStateTimer, &QTimer::timeout, this, &MainWindow::show_mqtt_state);

    connect(ui->actSave, &QAction::triggered, this, &MainWindow::save_log);
    connect(ui->actLoad, &QAction::triggered, this, &MainWindow::load_log);
    connect(ui->actExit, &QAction::triggered, this, &MainWindow::close);
    connect(ui->actReset, &QAction::triggered, this, &MainWindow::reset_time);
    connect(ui->actHighlight, &QAction::triggered, this, &MainWindow::activate_highlighter);
    connect(ui->actInterface, &QAction::triggered, this, &MainWindow::configure_interface);
    connect(ui->actAbout, &QAction::triggered, this, &MainWindow::show_about);
    connect(ui->actLicense, &QAction::triggered, this, &MainWindow::show_license);
    connect(ui->actManual, &QAction::triggered, this, &MainWindow::show_manual);
    connect(ui->actHandbook, &QAction::triggered, this, &MainWindow::show_handbook);
    connect(ui->actInterfaceTool, &QAction::triggered, this, &MainWindow::configure_interface);
    connect(ui->actMachine, &QAction::triggered, this, &MainWindow::show_device_info);
    connect(ui->actDeleteLog, &QAction::triggered, this, &MainWindow::delete_log);
    connect(ui->actCheckSumCalc, &QAction::triggered, this, &MainWindow::check_sum_calculator);
    connect(ui->actConnect, &QAction::triggered, this, &MainWindow::fast_connect);
    connect(cmbCommand, &ReturnBox::returnPressed, this, &MainWindow::communication);
    connect(ui->btnSend, &QPushButton::clicked, this, &MainWindow::communication);
    connect(ui->btnClear, &QPushButton::clicked, cmbCommand, &QComboBox::clear);
    connect(ui->btnCommand, &QPushButton::clicked, this, &MainWindow::command_builder);
    connect(ui->btnSelect, &QPushButton::clicked, this, &MainWindow::select_file);
    connect(ui->btnEdit, &QPushButton::clicked, this, &MainWindow::edit_script);
    connect(ui->btnExec, &QPushButton::clicked, this, &MainWindow::execute_script);
    connect(ui->editFile, &QLineEdit::returnPressed, this, &MainWindow::execute_script);
    connect(ui->btnKill, &QPushButton::clicked, this, &MainWindow::kill_process);
    connect(ui->chkPlain, &QCheckBox::stateChanged, this, &MainWindow::show_data);
    connect(ui->chkCyclicRequest, &QCheckBox::clicked, this, &MainWindow::cyclic_request);
    connect(ui->chkCyclicSend, &QCheckBox::clicked, this, &MainWindow::cyclic_send);
    connect(ui->chkTime, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(ui->chkRelTime, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(ui->chkRawData, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(chkTimeOfDay, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(chkHex, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(ui->btnBuildFilter, &QPushButton::clicked, this, &MainWindow::build_filter);
    connect(ui->regexLine, &QLineEdit::returnPressed, this, &MainWindow::filter_log);
    connect(ui->btnFilter, &QPushButton::clicked, this, &MainWindow::filter_log);
    connect(ui->btnDeleteFilter, &QPushButton::clicked, this, &MainWindow::activate_highlighter);
    connect(ui->actChart, &QAction::triggered, this, &MainWindow::show_chart);
    connect(ui->btnChart, &QPushButton::clicked, this, &MainWindow::show_chart);
    connect(ui->btnResponseTimes, &QPushButton::clicked, this, &MainWindow::show_response_times);
    connect(this, &MainWindow::requestSignal, this, &MainWindow::show_data, Qt::QueuedConnection);

    // The parts tell the window what it shows: log lines, status texts, a
    // running script, the end of an exchange.
    connect(scriptRunner, &ScriptRunner::status, statusBar(),
            [this](const QString &text) { statusBar()->showMessage(text); });
    connect(scriptRunner, &ScriptRunner::logWritten, this, &MainWindow::show_data);
    connect(scriptRunner, &ScriptRunner::runningChanged, this, &MainWindow::script_running);
    connect(helpMenu, &HelpMenu::status, statusBar(),
            [this](const QString &text) { statusBar()->showMessage(text); });
    connect(exchangeControls, &ExchangeControls::ended, this, &MainWindow::show_data);
    // What the link's thread logs shows here, at most once a frame.
    connect(&lineSession, &Session::logWritten, this, &MainWindow::show_data);
    connect(&lineSession, &Session::stateChanged, this, &MainWindow::show_link_state);
    connect(&lineSession, &Session::titleChanged, this, &MainWindow::show_link_state);
    connect(&lineSession, &Session::openProblem, this, &MainWindow::show_open_problem);
}

MainWindow::~MainWindow()
{
    // The script goes first, while the log it writes to is still there.
    delete scriptRunner;
    lineSession.disconnect(this);
    lineSession.shut_down();
}

void MainWindow::make_line_signals()
{
    gbLineSignals = new QGroupBox(QStringLiteral("Serial line"), ui->gbFunctions->parentWidget());
    gbLineSignals->setObjectName(QStringLiteral("gbLineSignals"));
    gbLineSignals->hide();
    auto *row = new QHBoxLayout(gbLineSignals);
    const auto output = [this, row](const char *name, const QString &text, const QString &tip) {
        auto *box = new QCheckBox(text, gbLineSignals);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(tip);
        row->addWidget(box);
        return box;
    };
    QCheckBox *dtr = output("chkDtr", QStringLiteral("DTR"),
                            QStringLiteral("Data terminal ready: raise or lower the line"));
    QCheckBox *rts = output("chkRts", QStringLiteral("RTS"),
                            QStringLiteral("Request to send: raise or lower the line"));
    auto *breakButton = new QPushButton(QStringLiteral("break"), gbLineSignals);
    breakButton->setObjectName(QStringLiteral("btnBreak"));
    breakButton->setToolTip(QStringLiteral("Hold the line in the break condition for 0.25 s"));
    row->addWidget(breakButton);
    row->addSpacing(fontMetrics().averageCharWidth() * 2);
    // The lines the thermostat drives: their name, greyed while off.
    QList<QLabel *> inputs;
    for (const auto &[name, text] :
         {std::pair{"lblCts", "CTS"}, std::pair{"lblDsr", "DSR"}, std::pair{"lblDcd", "DCD"}}) {
        auto *label = new QLabel(QLatin1String(text), gbLineSignals);
        label->setObjectName(QLatin1String(name));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setMargin(2);
        row->addWidget(label);
        inputs << label;
    }
    row->addStretch();
    connect(dtr, &QCheckBox::clicked, this,
            [this](bool on) { linkController.set_modem_line(oslink::ModemLine::Dtr, on); });
    connect(rts, &QCheckBox::clicked, this,
            [this](bool on) { linkController.set_modem_line(oslink::ModemLine::Rts, on); });
    connect(breakButton, &QPushButton::clicked, this, [this] { linkController.send_break(); });
    // Read while the functions are shown; shown while the link offers them.
    connect(ui->btnFunctions, &QAbstractButton::clicked, this,
            [this](bool shown) { linkController.watch_modem_lines(shown); });
    connect(&linkController, &LinkController::modemLinesChanged, this, [this, dtr, rts, inputs] {
        const std::optional<oslink::ModemLines> &lines = linkController.modem_lines();
        gbLineSignals->setVisible(lines.has_value() && ui->gbFunctions->isVisibleTo(this));
        if (!lines)
            return;
        const QSignalBlocker blockDtr(dtr);
        const QSignalBlocker blockRts(rts);
        dtr->setChecked(lines->dtr);
        rts->setChecked(lines->rts);
        const bool on[] = {lines->cts, lines->dsr, lines->dcd};
        const char *const names[] = {"clear to send", "data set ready", "carrier detect"};
        for (int i = 0; i < 3; ++i) {
            inputs[i]->setEnabled(on[i]);
            inputs[i]->setToolTip(QStringLiteral("%1 (%2) is %3")
                                      .arg(inputs[i]->text(), QLatin1String(names[i]),
                                           on[i] ? QStringLiteral("on") : QStringLiteral("off")));
        }
    });
    connect(ui->btnFunctions, &QAbstractButton::clicked, gbLineSignals, [this](bool shown) {
        gbLineSignals->setVisible(shown && linkController.modem_lines().has_value());
    });
}

void MainWindow::set_icons()
{
    // The style's icons of Save Log and Load Log are looked up in the
    // system's icon themes, which costs a start more than the rest of the
    // window's icons; they are shown only in the File menu, so they are
    // taken when it first opens.
    connect(ui->menu_Edit, &QMenu::aboutToShow, this, [this] {
        if (!ui->actSave->icon().isNull())
            return;
        ui->actSave->setIcon(style()->standardIcon(QStyle::SP_DriveFDIcon));
        ui->actLoad->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    });
    const QIcon appIcon(QStringLiteral(":/res/Pellor.ico"));
    setWindowIcon(appIcon);
    ui->actMachine->setIcon(appIcon);
    const QIcon networkIcon(QStringLiteral(":/res/network-icon.png"));
    ui->actInterface->setIcon(networkIcon);
    ui->actInterfaceTool->setIcon(networkIcon);
    ui->actDeleteLog->setIcon(QIcon(QStringLiteral(":/res/eraser-icon.png")));
    ui->actCheckSumCalc->setIcon(QIcon(QStringLiteral(":/res/calculator-icon.png")));
    ui->actConnect->setIcon(QIcon(QStringLiteral(":/res/check_2.png")));
    ui->actAbout->setIcon(QIcon(QStringLiteral(":/res/information.png")));
    ui->actLicense->setIcon(QIcon(QStringLiteral(":/res/tag_gray.png")));
    ui->actChart->setIcon(QIcon(QStringLiteral(":/res/chart-icon.png")));
}

void MainWindow::show_link_state()
{
    // Read when shown, so a late notice never shows an old state.
    const Session::State state = lineSession.state();
    const bool open = lineSession.connected() || state == Session::State::Opening;
    ui->actConnect->setIcon(QIcon(open ? QStringLiteral(":/res/close_delete_2.png")
                                       : QStringLiteral(":/res/check_2.png")));
    ui->actConnect->setToolTip(open ? QStringLiteral("disconnect") : QStringLiteral("connect"));
    setWindowTitle(lineSession.title());
    linkStateLabel->setText(lineSession.state_text());
    linkStateLabel->setToolTip(lineSession.last_change().cause);
}

void MainWindow::script_running(bool running)
{
    // The script holds the line; the six controls that use the link are
    // off meanwhile.
    if (running)
        lineSession.script_starting();
    else
        lineSession.script_ended();
    ui->actInterfaceTool->setEnabled(!running);
    ui->actConnect->setEnabled(!running);
    cyclicBoxes->set_enabled(!running);
}

// --- communication log -----------------------------------------------------

void MainWindow::write_log(const std::optional<QString> &command,
                           const std::optional<QString> &answer, double runtime)
{
    commLog.write_log(command, answer, runtime);
}

void MainWindow::write_message(const Message &message, const QString &interface,
                               const QString &timeout, const QString &port, const QString &param)
{
    commLog.append_text(message.fill({interface, timeout, port, param}));
    show_data();
}

void MainWindow::append_text(const QString &text)
{
    commLog.append_text(text);
}

bool MainWindow::unseen() const
{
    // A window never shown yet (as in tests) keeps its view up to date.
    return isMinimized() || (testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden());
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && redrawOwed && !unseen())
        show_data();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (redrawOwed && !unseen())
        show_data();
}

void MainWindow::show_data()
{
    report_journal();
    // Lines that come while the window is minimised or hidden cost nothing
    // of the view: it takes them all in at once when it is seen again.
    if (unseen()) {
        redrawOwed = true;
        return;
    }
    redrawOwed = false;
    RenderOptions options;
    options.timestamps = ui->chkTime->isChecked();
    options.raw = ui->chkRawData->isChecked();
    options.plainValue = ui->chkPlain->isChecked();
    options.timeOfDay = options.timestamps && chkTimeOfDay->isChecked();
    options.hex = chkHex->isChecked();
    ++redrawCount;
    // The view draws only the lines on screen: a redraw costs the visible
    // lines, however long the lab leaves the log running.
    ui->logBrowser->setRendering(options, ui->chkRelTime->isChecked(), plainValue);
    ui->logBrowser->refresh();
}

void MainWindow::start_journal()
{
    const QString folder = LogJournal::folder();
    // The file is made with the first entry; a window that logs nothing
    // leaves none.
    journal = std::make_shared<LogJournal>(folder + QLatin1Char('/') + LogJournal::new_file_name());
    LogJournal::prune(folder, LogJournal::budgetBytes);
    commLog.set_journal(journal);
}

void MainWindow::report_journal()
{
    if (!journal || journalReported)
        return;
    const QString problem = journal->error();
    if (problem.isEmpty())
        return;
    journalReported = true;
    statusBar()->showMessage(QStringLiteral("The log journal could not be written: %1 (%2)")
                                 .arg(host::shown_path(journal->path()), problem));
}

void MainWindow::save_log()
{
    if (saving && !saving->finished()) {
        statusBar()->showMessage(QStringLiteral("A save is still running."));
        return;
    }
    // The log is taken as it stands when the operator asks, not after the
    // dialog.
    const CommLog::Extent asked = commLog.extent();
    // It starts in the folder used last (the first time in Documents on
    // Windows, at home elsewhere).
    QFileDialog dialog(this, QStringLiteral("Save Log"),
                       host::file_folder(homePath) + QStringLiteral("/untitled.txt"));
    // The saved-log format unless the operator chooses the time of day.
    dialog.setNameFilters({logFileFilter, timeOfDayFileFilter});
    dialog.selectNameFilter(logFileFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name without an extension under a text-file filter gets ".txt", so
    // that Load Log lists the file. The dialog adds it itself, before it
    // asks whether to replace an existing file.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    QString fileName;
    LogTimes times = LogTimes::Seconds;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        fileName = log_file_name(dialog.selectedFiles().constFirst(), dialog.selectedNameFilter());
        if (dialog.selectedNameFilter() == timeOfDayFileFilter)
            times = LogTimes::Stored;
        host::remember_folder_of(fileName);
    }
    // A long log is written in the background; the window goes on.
    save_to(fileName, asked.size > backgroundBytes, times, &asked);
}

QString log_file_name(const QString &chosen, const QString &nameFilter)
{
    if (chosen.isEmpty() || (nameFilter != logFileFilter && nameFilter != timeOfDayFileFilter))
        return chosen;
    // Any point in the name counts as an extension, as in the file dialog.
    if (QFileInfo(chosen).fileName().contains(QLatin1Char('.')))
        return chosen;
    return chosen + QStringLiteral(".txt");
}

bool MainWindow::save_log_to(const QString &fileName, LogTimes times)
{
    return save_to(fileName, false, times);
}

bool MainWindow::save_to(const QString &fileName, bool background, LogTimes times,
                         const CommLog::Extent *asked)
{
    // What comes after the request is not in the file.
    saving = std::make_unique<LogSave>(commLog, ui->chkRelTime->isChecked(), fileName,
                                       asked ? *asked : commLog.extent(), times);
    if (background && !fileName.isEmpty()) {
        saving->start();
        watch_log_jobs();
        return true;
    }
    const bool saved = saving->run();
    statusBar()->showMessage(
        saved ? QStringLiteral("Log saved to: %1").arg(host::shown_path(fileName))
              : QStringLiteral("Log could not be saved!"));
    return saved;
}

void MainWindow::load_log()
{
    // Any file may hold a log; text files are the ones offered first.
    const QString fileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load Log"), host::file_folder(homePath),
                                     logFileFilter + QStringLiteral(";;") + allFilesFilter);
    load_log_from(fileName);
}

bool MainWindow::load_log_from(const QString &fileName)
{
    const auto refuse = [this, &fileName](const QString &why) {
        const QString shown = host::shown_path(fileName);
        statusBar()->showMessage(
            why.isEmpty() ? QStringLiteral("File could not be loaded. %1").arg(shown)
                          : QStringLiteral("File could not be loaded. %1: %2").arg(shown, why));
        return false;
    };
    if (fileName.isEmpty())
        return refuse(QString());
    const QFileInfo info(fileName);
    // A pipe or a device would be read for ever.
    if (info.exists() && !info.isFile())
        return refuse(QStringLiteral("not a regular file"));
    // The file is read where it lies; its first part is checked and shown
    // at once, the rest indexed in the background.
    QString why;
    if (!commLog.load(fileName, &why))
        return refuse(why);
    host::remember_folder_of(fileName);
    shownSourceProblem.clear();
    show_data();
    loadReported = commLog.load_state().end != CommLog::LoadState::Running;
    if (loadReported)
        statusBar()->showMessage(QStringLiteral("File loaded: %1").arg(host::shown_path(fileName)));
    watch_log_jobs();
    return true;
}

bool MainWindow::log_busy() const
{
    return commLog.load_state().end == CommLog::LoadState::Running ||
           (saving && !saving->finished());
}

void MainWindow::cancel_log_job()
{
    if (saving && !saving->finished())
        saving->cancel();
    if (commLog.load_state().end == CommLog::LoadState::Running) {
        commLog.cancel_load();
        show_data();
    }
    watch_log_jobs();
}

void MainWindow::watch_log_jobs()
{
    QStatusBar *bar = statusBar();
    if (!logJobTimer) {
        logJobTimer = new QTimer(this);
        logJobTimer->setObjectName(QStringLiteral("logJobTimer"));
        logJobTimer->setInterval(100);
        connect(logJobTimer, &QTimer::timeout, this, &MainWindow::watch_log_jobs);
        btnCancelLogJob = new QPushButton(QStringLiteral("Cancel"), this);
        btnCancelLogJob->setObjectName(QStringLiteral("btnCancelLogJob"));
        btnCancelLogJob->setToolTip(QStringLiteral("Stop loading or saving the log"));
        btnCancelLogJob->hide();
        bar->addPermanentWidget(btnCancelLogJob);
        connect(btnCancelLogJob, &QPushButton::clicked, this, &MainWindow::cancel_log_job);
    }
    const auto percent = [](qint64 done, qint64 total) {
        return total > 0 ? 100 * done / total : 100;
    };
    bool running = false;

    const CommLog::LoadState load = commLog.load_state();
    const QString loadPath = host::shown_path(load.path);
    if (load.end == CommLog::LoadState::Running) {
        running = true;
        bar->showMessage(
            QStringLiteral("Loading %1: %2 %").arg(loadPath).arg(percent(load.done, load.total)));
        ui->logBrowser->refresh();
    } else if (load.end != CommLog::LoadState::None && !loadReported) {
        loadReported = true;
        if (load.end == CommLog::LoadState::Done)
            bar->showMessage(QStringLiteral("File loaded: %1").arg(loadPath));
        else if (load.end == CommLog::LoadState::Cancelled)
            bar->showMessage(QStringLiteral("Loading cancelled: %1").arg(loadPath));
        else
            bar->showMessage(
                load.why.isEmpty()
                    ? QStringLiteral("File could not be loaded. %1").arg(loadPath)
                    : QStringLiteral("File could not be loaded. %1: %2").arg(loadPath, load.why));
        show_data();
    }
    if (load.end == CommLog::LoadState::Running)
        loadReported = false;

    if (saving) {
        if (!saving->finished()) {
            running = true;
            bar->showMessage(QStringLiteral("Saving %1: %2 %")
                                 .arg(host::shown_path(saving->path()))
                                 .arg(percent(saving->done(), saving->total())));
        } else {
            bar->showMessage(
                saving->succeeded()
                    ? QStringLiteral("Log saved to: %1").arg(host::shown_path(saving->path()))
                    : QStringLiteral("Log could not be saved!"));
            saving.reset();
        }
    }

    // A loaded file cut short or replaced under the log is told once, with
    // its path as the system writes it.
    QString problem = commLog.source_problem();
    if (!load.path.isEmpty())
        problem.replace(load.path, loadPath);
    if (!problem.isEmpty() && problem != shownSourceProblem) {
        shownSourceProblem = problem;
        bar->showMessage(problem);
    }

    btnCancelLogJob->setVisible(running);
    // While a loaded file backs the log it is looked at now and then.
    logJobTimer->setInterval(running ? 100 : 1000);
    if (!logJobTimer->isActive())
        logJobTimer->start();
}

void MainWindow::delete_log()
{
    commLog.clear();
    ui->logBrowser->refresh();
}

void MainWindow::reset_time()
{
    commLog.reset_time();
}

// --- log highlighting and filtering ---------------------------------------

void MainWindow::attach_highlighter(LogHighlighter *next)
{
    // The view stops using the old one before it goes.
    next->setObjectName(QStringLiteral("logHighlighter"));
    ui->logBrowser->setHighlighter(next);
    delete highlighter;
    highlighter = next;
}

void MainWindow::activate_highlighter()
{
    if (ui->actHighlight->isChecked())
        attach_highlighter(new SyntaxHighlighter(ui->logBrowser));
    else
        attach_highlighter(new NoHighlighter(ui->logBrowser));
}

void MainWindow::filter_log()
{
    const QString text = ui->regexLine->text();
    if (text.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("No expression given!"));
        return;
    }
    if (is_valid_expression(text))
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(QStringLiteral("Invalid regular expression."));
    auto *filter = new FilterHighlighter(ui->logBrowser, text);
    // A search that runs away is cut off and the filter stops matching.
    connect(filter, &LogHighlighter::tooCostly, this, [this] {
        statusBar()->showMessage(QStringLiteral("Filter expression too costly; matching stopped."));
    });
    attach_highlighter(filter);
}

void MainWindow::build_filter()
{
    FilterBuilder dialog(this);
    dialog.exec();
    if (dialog.regex)
        ui->regexLine->setText(*dialog.regex);
    statusBar()->showMessage(QStringLiteral("Filter builder opened."));
}

// --- link settings and exchange -------------------------------------------

void MainWindow::get_settings()
{
    linkController.get_settings();
}

void MainWindow::set_settings(const QString &interface, double timeout, const QString &port,
                              int param, const QString &dhcp)
{
    linkController.set_settings(LinkSettings::from_legacy(interface, timeout, port, param, dhcp));
}

bool MainWindow::command_check(const QString &command) const
{
    return command_set_of(command, framing()) != nullptr;
}

Framing MainWindow::framing() const
{
    return ui->rbtnLAI->isChecked() ? Framing::Lai : Framing::PbPp;
}

void MainWindow::set_framing(Framing framing)
{
    (framing == Framing::Lai ? ui->rbtnLAI : ui->rbtnPB)->setChecked(true);
}

void MainWindow::fast_connect()
{
    // The session stops an opening, closes an open link (every repeat ends
    // with it) or opens one with the stored settings.
    lineSession.connect_action();
}

void MainWindow::show_open_problem()
{
    // The log keeps its catalogue message; the status bar says why. Once a
    // link opens, the reason of an earlier failure no longer holds.
    const QString problem = linkController.open_problem();
    if (!problem.isEmpty()) {
        statusBar()->showMessage(problem);
        shownOpenProblem = problem;
    } else if (!shownOpenProblem.isEmpty() && statusBar()->currentMessage() == shownOpenProblem) {
        statusBar()->clearMessage();
        shownOpenProblem.clear();
    }
}

void MainWindow::configure_interface()
{
    // The dialog only chooses; the session closes the link in use (and
    // every repeat with it) and opens the chosen one. A cancelled dialog
    // changes nothing.
    InterfaceSetup dialog(&linkController, this);
    const auto known = mqttPasswords.find(dialog.profile());
    if (known != mqttPasswords.end())
        dialog.set_mqtt_password(known->second);
    dialog.exec();
    if (!dialog.ok)
        return;
    if (!dialog.mqtt_password().isEmpty()) {
        mqttPasswords[dialog.profile()] = dialog.mqtt_password();
        mqtt_password::write(dialog.profile(), dialog.mqtt_password());
    }
    lineSession.open_chosen(dialog.chosen(), dialog.profile());
    // The profile's settings may have changed: its publisher starts anew.
    mqttPublisher.reset();
    start_publishing(mqttForced);
}

void MainWindow::start_publishing(bool forced)
{
    mqttForced = mqttForced || forced;
    const QString profile = lineSession.profile();
    LinkStore store;
    MqttSettings settings = MqttSettings::load(store, profile);
    if (mqttForced)
        settings.enabled = true;
    if (!settings.enabled) {
        mqttPublisher.reset();
        show_mqtt_state();
        return;
    }
    QString password;
    if (!settings.user.isEmpty()) {
        // From the keyring, else asked once a run and kept in the keyring
        // where there is one; never in the settings store.
        auto known = mqttPasswords.find(profile);
        if (known == mqttPasswords.end()) {
            if (const std::optional<QString> kept = mqtt_password::read(profile))
                known = mqttPasswords.emplace(profile, *kept).first;
        }
        if (known == mqttPasswords.end()) {
            ask_mqtt_password(profile, settings);
            return;
        }
        password = known->second;
    }
    start_publisher(settings, profile, password);
}

void MainWindow::ask_mqtt_password(const QString &profile, const MqttSettings &settings)
{
    // Publishing waits for the answer, the window does not: the question
    // sits on the window once it is shown, and the rest of it works on.
    mqttPublisher.reset();
    show_mqtt_state();
    if (mqttPasswordDialog)
        return;
    auto *ask = new QInputDialog(this);
    mqttPasswordDialog = ask;
    ask->setObjectName(QStringLiteral("mqttPasswordDialog"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowModality(Qt::WindowModal);
    ask->setWindowTitle(QStringLiteral("MQTT password"));
    ask->setLabelText(
        QStringLiteral("Password of %1 at the broker %2:").arg(settings.user, settings.host));
    ask->setTextEchoMode(QLineEdit::Password);
    connect(ask, &QInputDialog::finished, this, [this, ask, profile, settings](int result) {
        const bool given = result == QDialog::Accepted;
        const QString typed = given ? ask->textValue() : QString();
        mqttPasswords.emplace(profile, typed);
        if (!typed.isEmpty())
            mqtt_password::write(profile, typed);
        // Unless another profile was chosen meanwhile.
        if (lineSession.profile() == profile)
            start_publisher(settings, profile, typed);
    });
    if (isVisible())
        ask->open();
    else
        // Before the window is shown: asked once it is.
        QTimer::singleShot(0, ask, &QDialog::open);
}

void MainWindow::start_publisher(const MqttSettings &settings, const QString &profile,
                                 const QString &password)
{
    mqttPublisher = std::make_unique<Publisher>(settings, profile, password);
    connect(mqttPublisher.get(), &Publisher::statusChanged, this, &MainWindow::show_mqtt_state);
    QString why;
    if (!mqttPublisher->start(lineSession, &why)) {
        mqttPublisher.reset();
        statusBar()->showMessage(QStringLiteral("MQTT: %1").arg(why));
    }
    show_mqtt_state();
}

void MainWindow::show_mqtt_state()
{
    if (!mqttPublisher) {
        mqttStateTimer->stop();
        mqttStateLabel->hide();
        mqttSeparator->hide();
        return;
    }
    const Publisher::Status status = mqttPublisher->status();
    mqttStateLabel->setText(Publisher::status_text(status));
    mqttStateLabel->setToolTip(
        status.reason.isEmpty()
            ? mqttPublisher->topic_prefix()
            : QStringLiteral("%1: %2").arg(mqttPublisher->topic_prefix(), status.reason));
    mqttStateLabel->show();
    mqttSeparator->show();
    if (!mqttStateTimer->isActive())
        mqttStateTimer->start();
}

QString MainWindow::complete_frame(const QString &command) const
{
    return ::complete_frame(command, framing(), ui->chkCheckSum->isChecked());
}

std::optional<QString> MainWindow::frame_for(const QString &command)
{
    if (!command_check(command)) {
        statusBar()->showMessage(wrongCommandText);
        return std::nullopt;
    }
    return complete_frame(command);
}

void MainWindow::send_hex(const QString &text)
{
    QString why;
    const std::optional<QByteArray> bytes = parse_hex_input(text, &why);
    if (!bytes) {
        statusBar()->showMessage(
            QStringLiteral("Not sent: %1. Type bytes as pairs of hex digits, such as 54 49 0D 0A.")
                .arg(why));
        return;
    }
    // The session decides whether they go, as for a command.
    if (!exchangeControls->send_bytes(*bytes))
        return;
    if (cmbCommand->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        cmbCommand->addItem(text);
    history->record(text);
    statusBar()->clearMessage();
}

void MainWindow::communication()
{
    if (cmbInputMode->currentIndex() == 1) {
        // Bytes typed in hex: no command set, no terminator, no checksum.
        send_hex(cmbCommand->currentText());
        return;
    }
    send_command(cmbCommand->currentText(), framing(), ui->chkCheckSum->isChecked());
}

void MainWindow::send_command(const QString &command, Framing under, bool checkSum)
{
    const bool fits = command_set_of(command, under) != nullptr;
    // A running script owns the link; while an answer is awaited nothing
    // more goes out, and nothing is kept to go out later. The session
    // decides; here only what the window shows.
    const Session::Refusal refusal = lineSession.may_send(Session::Holder::Operator);
    if (refusal == Session::Refusal::ScriptHolds || refusal == Session::Refusal::Busy ||
        refusal == Session::Refusal::Opening)
        return;
    if (!fits) {
        statusBar()->showMessage(wrongCommandText);
        if (!ui->chkCyclicRequest->isChecked()) {
            ui->chkCyclicSend->setChecked(false);
            ui->chkCyclicRequest->setEnabled(true);
        }
        return;
    }
    const QString frame = ::complete_frame(command, under, checkSum);
    if (!exchangeControls->send(frame))
        return;
    if (cmbCommand->findText(command, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        cmbCommand->addItem(command);
    // A command sent while cyclic send runs is the one it repeats from now.
    cyclicBoxes->confirm(command, frame);
    if (under == framing())
        history->record(command);
    // A command that went out ends the complaint about the one before.
    if (statusBar()->currentMessage() == wrongCommandText)
        statusBar()->clearMessage();
}

void MainWindow::send_favourite(const Favourite &favourite)
{
    cmbCommand->setEditText(favourite.command);
    send_command(favourite.command, favourite.framing, favourite.checkSum);
}

void MainWindow::cancel_exchange()
{
    exchangeControls->cancel();
}

void MainWindow::show_device_info()
{
    exchangeControls->device_info();
}

void MainWindow::cyclic_send()
{
    cyclicBoxes->send_clicked();
}

void MainWindow::cyclic_request()
{
    cyclicBoxes->request_clicked();
}

// --- script runner and Help menu ---------------------------------------------

void MainWindow::select_file()
{
    scriptRunner->select_file(homePath);
}

void MainWindow::edit_script()
{
    scriptRunner->edit_script();
}

void MainWindow::execute_script()
{
    // The script takes the line: the link closes first, and every repeat
    // with it, whatever follows.
    if (!scriptRunner->running()) {
        lineSession.script_starting();
        scriptRunner->execute_script();
        if (!scriptRunner->running())
            lineSession.script_ended();
    }
    // A script already running goes on; nothing new starts.
    else {
        scriptRunner->execute_script();
    }
}

void MainWindow::kill_process()
{
    scriptRunner->kill_process();
}

void MainWindow::show_about()
{
    helpMenu->show_about();
}

void MainWindow::show_license()
{
    helpMenu->show_license();
}

void MainWindow::show_manual()
{
    helpMenu->show_manual();
}

void MainWindow::show_handbook()
{
    helpMenu->show_handbook();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    scriptRunner->end_script();
    // Every repeat stops and the link closes, with "port closed" in the log.
    lineSession.shut_down();
    event->accept();
}

void MainWindow::check_sum_calculator()
{
    CheckSumCalc dialog(this);
    dialog.exec();
    statusBar()->showMessage(QStringLiteral("Check sum calculator opened!"));
}

void MainWindow::command_builder()
{
    CommandBuilder builder(first_command_set(framing()).builderPage, this);
    builder.exec();
    statusBar()->showMessage(QStringLiteral("Command builder opened."));

    const QString &command = builder.command;
    const int index = cmbCommand->findText(command, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!command.isEmpty() && index < 0) {
        cmbCommand->addItem(command);
        cmbCommand->setCurrentIndex(cmbCommand->count() - 1);
    } else if (index >= 0) {
        cmbCommand->setCurrentIndex(index);
    }

    // The window's choice follows the page the command was built on.
    if (const CommandSetRecord *set = command_set_of_page(builder.current_tab))
        set_framing(set->framing);
}

// --- chart -------------------------------------------------------------------

ChartWindow *MainWindow::chart()
{
    if (!chartWindow)
        chartWindow = new ChartWindow(commLog, this);
    return chartWindow;
}

void MainWindow::show_chart()
{
    ChartWindow *window = chart();
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::show_response_times()
{
    chart()->show_response_times();
}
