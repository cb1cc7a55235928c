#include "app/mainwindow.h"

#include "app/chart_window.h"
#include "app/cyclic_send.h"
#include "app/help.h"
#include "dialogs/build_filter.h"
#include "dialogs/check_sum_calc.h"
#include "dialogs/command_builder.h"
#include "dialogs/highlighter.h"
#include "dialogs/interface.h"
#include "log/journal.h"
#include "log/logfile.h"
#include "protocol/check_sum.h"
#include "protocol/frames.h"
#include "protocol/plain_value.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

namespace
{
const QString fileFilter = QStringLiteral("text file (*.txt)");
// A log longer than this is saved in the background.
constexpr qint64 backgroundBytes = qint64(8) << 20;
} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);
    plainValue = plain_value;

    cmbCommand = new ReturnBox(page);
    cmbCommand->setObjectName(QStringLiteral("cmbCommand"));
    // It takes the width that the form's expanding spacer held.
    cmbCommand->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The form holds a spacer in the command box's cell; the box takes it.
    if (QLayoutItem *item = commandLayout->itemAtPosition(1, 0)) {
        commandLayout->removeItem(item);
        delete item;
    }
    commandLayout->addWidget(cmbCommand, 1, 0);
    // "Cancel" stands beside "send" while an answer is awaited.
    btnCancel = new QPushButton(QStringLiteral("Cancel"), page);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Stop waiting for the answer (Esc)"));
    // Always in place, so that a command and its answer relayout nothing.
    btnCancel->setEnabled(false);
    auto *sendRow = new QHBoxLayout;
    sendRow->setContentsMargins(0, 0, 0, 0);
    commandLayout->removeWidget(btnSend);
    sendRow->addWidget(btnSend);
    sendRow->addWidget(btnCancel);
    commandLayout->addLayout(sendRow, 1, 1);
    // Which command cyclic send repeats, above the command box.
    cyclicCommandLabel = new QLabel(page);
    cyclicCommandLabel->setObjectName(QStringLiteral("cyclicCommandLabel"));
    cyclicCommandLabel->setTextFormat(Qt::PlainText);
    cyclicCommandLabel->hide();
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    commandLayout->removeWidget(label);
    titleRow->addWidget(label);
    titleRow->addWidget(cyclicCommandLabel);
    titleRow->addStretch();
    commandLayout->addLayout(titleRow, 0, 0);
    setTabOrder(cmbCommand, btnSend);
    setTabOrder(btnSend, btnCancel);
    // The command set's buttons stand level with the command row: the box
    // ends with that row, and keeps below its buttons what the row keeps
    // below the command box.
    commandLayout->setAlignment(groupBox, Qt::AlignBottom);
    QMargins setMargins = horizontalLayout->contentsMargins();
    setMargins.setBottom(
        std::max(0, (cmbCommand->sizeHint().height() - rbtnPB->sizeHint().height()) / 2));
    horizontalLayout->setContentsMargins(setMargins);
    // The tool box shows each page in a scroll area, which would shrink
    // below the page in a small window and cut it off; each page keeps the
    // room it needs and the log gives way instead.
    for (QWidget *toolPage : {page, page_2}) {
        for (QWidget *up = toolPage->parentWidget(); up && up != toolBox; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                area->setMinimumSize(toolPage->minimumSizeHint());
                break;
            }
        }
    }

    set_icons();

    gbAdvanced->hide();
    gbFunctions->hide();

    scriptProcess = new QProcess(this);
    editProcess = new QProcess(this);
    processRunning = false;

#ifdef Q_OS_WIN
    home_path = qEnvironmentVariable("USERPROFILE");
#else
    home_path = qEnvironmentVariable("HOME");
#endif

    cyclicSend = new CyclicSend(this);
    cancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelShortcut->setEnabled(false);
    // Lines may come a thousand a second; the link tells of them, and the
    // view is redrawn, at most once a frame.
    const qreal refresh = screen() ? screen()->refreshRate() : 60;
    linkController.set_notice_interval(
        std::chrono::milliseconds(int(1000 / (refresh >= 1 ? refresh : 60))));
    waitingShown.setSingleShot(true);
    waitingShown.setInterval(100);
    connect(&waitingShown, &QTimer::timeout, this,
            [this] { QMainWindow::statusBar()->showMessage(waitingText); });

    logBrowser->setLog(&commLog);
    attach_highlighter(new SyntaxHighlighter(logBrowser));
    start_journal();

    licenseBox = new QDialog(this);
    licenseBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
    aboutBox = new QMessageBox(this);
    aboutBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
    documentOpener = new help::DocumentOpener(this);

    show_link_state();

    connect(actSave, &QAction::triggered, this, &MainWindow::save_log);
    connect(actLoad, &QAction::triggered, this, &MainWindow::load_log);
    connect(actExit, &QAction::triggered, this, &MainWindow::close);
    connect(actReset, &QAction::triggered, this, &MainWindow::reset_time);
    connect(actHighlight, &QAction::triggered, this, &MainWindow::activate_highlighter);
    connect(actInterface, &QAction::triggered, this, &MainWindow::configure_interface);
    connect(actAbout, &QAction::triggered, this, &MainWindow::show_about);
    connect(actLicense, &QAction::triggered, this, &MainWindow::show_license);
    connect(actManual, &QAction::triggered, this, &MainWindow::show_manual);
    connect(actHandbook, &QAction::triggered, this, &MainWindow::show_handbook);
    connect(documentOpener, &help::DocumentOpener::failed, this,
            [this](const QString &message) { QMainWindow::statusBar()->showMessage(message); });
    connect(actInterfaceTool, &QAction::triggered, this, &MainWindow::configure_interface);
    connect(actMachine, &QAction::triggered, this, &MainWindow::show_device_info);
    connect(actDeleteLog, &QAction::triggered, this, &MainWindow::delete_log);
    connect(actCheckSumCalc, &QAction::triggered, this, &MainWindow::check_sum_calculator);
    connect(actConnect, &QAction::triggered, this, &MainWindow::fast_connect);
    connect(cmbCommand, &ReturnBox::returnPressed, this, &MainWindow::communication);
    connect(btnSend, &QPushButton::clicked, this, &MainWindow::communication);
    connect(btnClear, &QPushButton::clicked, cmbCommand, &QComboBox::clear);
    connect(btnCommand, &QPushButton::clicked, this, &MainWindow::command_builder);
    connect(btnSelect, &QPushButton::clicked, this, &MainWindow::select_file);
    connect(btnEdit, &QPushButton::clicked, this, &MainWindow::edit_script);
    connect(btnExec, &QPushButton::clicked, this, &MainWindow::execute_script);
    connect(editFile, &QLineEdit::returnPressed, this, &MainWindow::execute_script);
    connect(btnKill, &QPushButton::clicked, this, &MainWindow::kill_process);
    connect(scriptProcess, &QProcess::started, this, &MainWindow::process_started);
    connect(scriptProcess, &QProcess::finished, this, &MainWindow::process_finished);
    connect(scriptProcess, &QProcess::readyReadStandardOutput, this, &MainWindow::read_process);
    connect(scriptProcess, &QProcess::readyReadStandardError, this,
            &MainWindow::read_process_error);
    connect(chkPlain, &QCheckBox::stateChanged, this, &MainWindow::show_data);
    connect(chkCyclicRequest, &QCheckBox::clicked, this, &MainWindow::cyclic_request);
    connect(chkCyclicSend, &QCheckBox::clicked, this, &MainWindow::cyclic_send);
    connect(chkTime, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(chkRelTime, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(chkRawData, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(btnBuildFilter, &QPushButton::clicked, this, &MainWindow::build_filter);
    connect(regexLine, &QLineEdit::returnPressed, this, &MainWindow::filter_log);
    connect(btnFilter, &QPushButton::clicked, this, &MainWindow::filter_log);
    connect(btnDeleteFilter, &QPushButton::clicked, this, &MainWindow::activate_highlighter);
    connect(actChart, &QAction::triggered, this, &MainWindow::show_chart);
    connect(btnChart, &QPushButton::clicked, this, &MainWindow::show_chart);
    connect(btnResponseTimes, &QPushButton::clicked, this, &MainWindow::show_response_times);
    connect(btnCancel, &QPushButton::clicked, this, &MainWindow::cancel_exchange);
    connect(cancelShortcut, &QShortcut::activated, this, &MainWindow::cancel_exchange);
    connect(this, &MainWindow::requestSignal, this, &MainWindow::show_data, Qt::QueuedConnection);

    // The link's controller: what its thread logs shows here, at most once
    // a frame; the end of an exchange at once. The loops follow their boxes,
    // whoever ticks or unticks them.
    connect(&linkController, &LinkController::logWritten, this, &MainWindow::show_data);
    connect(&linkController, &LinkController::linkChanged, this, &MainWindow::show_link_state);
    connect(&linkController, &LinkController::exchangeEnded, this, &MainWindow::exchange_ended);
    connect(cyclicSend, &CyclicSend::due, this, [this](const QString &frame) {
        // A beat while the answer of a command is awaited is skipped.
        if (!linkController.busy() && !processRunning && portIsOpen)
            send_frame(frame);
    });
    connect(cyclicSend, &CyclicSend::commandChanged, this, &MainWindow::show_cyclic_command);
    connect(chkCyclicSend, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            cyclicSend->stop();
    });
    connect(chkCyclicRequest, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            linkController.set_listening(false);
    });
}

MainWindow::~MainWindow()
{
    // A script left running would be an orphan that may hold the serial
    // port; the half-destroyed window takes no more of its notifications.
    scriptProcess->disconnect(this);
    end_script();
    linkController.disconnect(this);
    linkController.shut_down();
}

void MainWindow::set_icons()
{
    actSave->setIcon(style()->standardIcon(QStyle::SP_DriveFDIcon));
    actLoad->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    const QIcon appIcon(QStringLiteral(":/res/Pellor.ico"));
    setWindowIcon(appIcon);
    actMachine->setIcon(appIcon);
    const QIcon networkIcon(QStringLiteral(":/res/network-icon.png"));
    actInterface->setIcon(networkIcon);
    actInterfaceTool->setIcon(networkIcon);
    actDeleteLog->setIcon(QIcon(QStringLiteral(":/res/eraser-icon.png")));
    actCheckSumCalc->setIcon(QIcon(QStringLiteral(":/res/calculator-icon.png")));
    actConnect->setIcon(QIcon(QStringLiteral(":/res/check_2.png")));
    actAbout->setIcon(QIcon(QStringLiteral(":/res/information.png")));
    actLicense->setIcon(QIcon(QStringLiteral(":/res/tag_gray.png")));
    actChart->setIcon(QIcon(QStringLiteral(":/res/chart-icon.png")));
}

void MainWindow::show_link_state()
{
    // Read when shown, so a late notice from a loop never shows an old state.
    const bool open = portIsOpen;
    actConnect->setIcon(QIcon(open ? QStringLiteral(":/res/close_delete_2.png")
                                   : QStringLiteral(":/res/check_2.png")));
    actConnect->setToolTip(open ? QStringLiteral("disconnect") : QStringLiteral("connect"));
    // Without a link no loop runs, so neither box stays ticked; while a
    // script runs the boxes stay disabled.
    if (!open && (chkCyclicSend->isChecked() || chkCyclicRequest->isChecked())) {
        chkCyclicRequest->setChecked(false);
        chkCyclicSend->setChecked(false);
        if (!processRunning) {
            chkCyclicRequest->setEnabled(true);
            chkCyclicSend->setEnabled(true);
        }
    }
}

void MainWindow::uncheck_cyclic_boxes()
{
    chkCyclicRequest->setChecked(false);
    chkCyclicRequest->setEnabled(true);
    chkCyclicSend->setChecked(false);
    chkCyclicSend->setEnabled(true);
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

void MainWindow::show_data()
{
    RenderOptions options;
    options.timestamps = chkTime->isChecked();
    options.raw = chkRawData->isChecked();
    options.plainValue = chkPlain->isChecked();
    ++redrawCount;
    // The view draws only the lines on screen: a redraw costs the visible
    // lines, however long the lab leaves the log running.
    logBrowser->setRendering(options, chkRelTime->isChecked(), plainValue);
    logBrowser->refresh();
    report_journal();
}

void MainWindow::start_journal()
{
    const QString folder = LogJournal::folder();
    journal = std::make_shared<LogJournal>(folder + QLatin1Char('/') + LogJournal::new_file_name());
    if (journal->isOpen()) {
        LogJournal::prune(folder, LogJournal::budgetBytes, journal->path());
        commLog.set_journal(journal);
    }
    report_journal();
}

void MainWindow::report_journal()
{
    if (!journal || journalReported)
        return;
    const QString problem = journal->error();
    if (problem.isEmpty())
        return;
    journalReported = true;
    QMainWindow::statusBar()->showMessage(
        QStringLiteral("The log journal could not be written: %1 (%2)")
            .arg(journal->path(), problem));
}

void MainWindow::save_log()
{
    if (saving && !saving->finished()) {
        QMainWindow::statusBar()->showMessage(QStringLiteral("A save is still running."));
        return;
    }
    // The log is taken as it stands when the operator asks, not after the
    // dialog.
    const CommLog::Extent asked = commLog.extent();
    QFileDialog dialog(this, QStringLiteral("Save Log"),
                       home_path + QStringLiteral("/untitled.txt"), fileFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name without an extension under the text-file filter, the only one,
    // gets ".txt", so that Load Log lists the file. The dialog adds it
    // itself, before it asks whether to replace an existing file.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    QString fileName;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        fileName = log_file_name(dialog.selectedFiles().constFirst(), dialog.selectedNameFilter());
    // A long log is written in the background; the window goes on.
    save_to(fileName, asked.size > backgroundBytes, &asked);
}

QString log_file_name(const QString &chosen, const QString &nameFilter)
{
    if (chosen.isEmpty() || nameFilter != fileFilter)
        return chosen;
    // Any point in the name counts as an extension, as in the file dialog.
    if (QFileInfo(chosen).fileName().contains(QLatin1Char('.')))
        return chosen;
    return chosen + QStringLiteral(".txt");
}

bool MainWindow::save_log_to(const QString &fileName)
{
    return save_to(fileName, false);
}

bool MainWindow::save_to(const QString &fileName, bool background, const CommLog::Extent *asked)
{
    // What comes after the request is not in the file.
    saving = std::make_unique<LogSave>(commLog, chkRelTime->isChecked(), fileName,
                                       asked ? *asked : commLog.extent());
    if (background && !fileName.isEmpty()) {
        saving->start();
        watch_log_jobs();
        return true;
    }
    const bool saved = saving->run();
    QMainWindow::statusBar()->showMessage(saved ? QStringLiteral("Log saved to: %1").arg(fileName)
                                                : QStringLiteral("Log could not be saved!"));
    return saved;
}

void MainWindow::load_log()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load Log"), home_path, fileFilter);
    load_log_from(fileName);
}

bool MainWindow::load_log_from(const QString &fileName)
{
    const auto refuse = [this, &fileName](const QString &why) {
        QMainWindow::statusBar()->showMessage(
            why.isEmpty() ? QStringLiteral("File could not be loaded. %1").arg(fileName)
                          : QStringLiteral("File could not be loaded. %1: %2").arg(fileName, why));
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
    shownSourceProblem.clear();
    show_data();
    loadReported = commLog.load_state().end != CommLog::LoadState::Running;
    if (loadReported)
        QMainWindow::statusBar()->showMessage(QStringLiteral("File loaded: %1").arg(fileName));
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
    QStatusBar *bar = QMainWindow::statusBar();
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
    if (load.end == CommLog::LoadState::Running) {
        running = true;
        bar->showMessage(
            QStringLiteral("Loading %1: %2 %").arg(load.path).arg(percent(load.done, load.total)));
        logBrowser->refresh();
    } else if (load.end != CommLog::LoadState::None && !loadReported) {
        loadReported = true;
        if (load.end == CommLog::LoadState::Done)
            bar->showMessage(QStringLiteral("File loaded: %1").arg(load.path));
        else if (load.end == CommLog::LoadState::Cancelled)
            bar->showMessage(QStringLiteral("Loading cancelled: %1").arg(load.path));
        else
            bar->showMessage(
                load.why.isEmpty()
                    ? QStringLiteral("File could not be loaded. %1").arg(load.path)
                    : QStringLiteral("File could not be loaded. %1: %2").arg(load.path, load.why));
        show_data();
    }
    if (load.end == CommLog::LoadState::Running)
        loadReported = false;

    if (saving) {
        if (!saving->finished()) {
            running = true;
            bar->showMessage(QStringLiteral("Saving %1: %2 %")
                                 .arg(saving->path())
                                 .arg(percent(saving->done(), saving->total())));
        } else {
            bar->showMessage(saving->succeeded()
                                 ? QStringLiteral("Log saved to: %1").arg(saving->path())
                                 : QStringLiteral("Log could not be saved!"));
            saving.reset();
        }
    }

    // A loaded file cut short or replaced under the log is told once.
    const QString problem = commLog.source_problem();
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
    logBrowser->refresh();
}

void MainWindow::reset_time()
{
    commLog.reset_time();
}

// --- log highlighting and filtering ---------------------------------------

void MainWindow::attach_highlighter(LogHighlighter *next)
{
    // The view stops using the old one before it goes.
    logBrowser->setHighlighter(next);
    delete highlighter;
    highlighter = next;
}

void MainWindow::activate_highlighter()
{
    if (actHighlight->isChecked())
        attach_highlighter(new SyntaxHighlighter(logBrowser));
    else
        attach_highlighter(new NoHighlighter(logBrowser));
}

void MainWindow::filter_log()
{
    const QString text = regexLine->text();
    if (text.isEmpty()) {
        QMainWindow::statusBar()->showMessage(QStringLiteral("No expression given!"));
        return;
    }
    if (is_valid_expression(text))
        QMainWindow::statusBar()->clearMessage();
    else
        QMainWindow::statusBar()->showMessage(QStringLiteral("Invalid regular expression."));
    auto *filter = new FilterHighlighter(logBrowser, text);
    // A search that runs away is cut off and the filter stops matching.
    connect(filter, &LogHighlighter::tooCostly, this, [this] {
        QMainWindow::statusBar()->showMessage(
            QStringLiteral("Filter expression too costly; matching stopped."));
    });
    attach_highlighter(filter);
}

void MainWindow::build_filter()
{
    FilterBuilder dialog(this);
    dialog.exec();
    if (dialog.regex)
        regexLine->setText(*dialog.regex);
    QMainWindow::statusBar()->showMessage(QStringLiteral("Filter builder opened."));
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
    if (command.isEmpty())
        return false;
    if (command.startsWith(QLatin1Char('{')) && rbtnPB->isChecked())
        return true;
    if (command.startsWith(QLatin1Char('[')) && rbtnLAI->isChecked())
        return true;
    static const QRegularExpression wordStart(QStringLiteral("^\\w"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    return wordStart.match(command).hasMatch() && rbtnPB->isChecked();
}

void MainWindow::fast_connect()
{
    if (linkController.toggle_link() == LinkController::Toggle::Closed)
        uncheck_cyclic_boxes();
    show_open_problem();
}

void MainWindow::show_open_problem()
{
    // The log keeps its catalogue message; the status bar says why. Once a
    // link opens, the reason of an earlier failure no longer holds.
    const QString &problem = linkController.open_problem();
    if (!problem.isEmpty()) {
        QMainWindow::statusBar()->showMessage(problem);
        shownOpenProblem = problem;
    } else if (!shownOpenProblem.isEmpty() &&
               QMainWindow::statusBar()->currentMessage() == shownOpenProblem) {
        QMainWindow::statusBar()->clearMessage();
        shownOpenProblem.clear();
    }
}

void MainWindow::configure_interface()
{
    uncheck_cyclic_boxes();

    InterfaceSetup dialog(&linkController, this);
    dialog.exec();
    if (!dialog.ok)
        return;
    linkController.open_chosen(dialog.chosen(), dialog.profile());
    show_open_problem();
}

QString MainWindow::complete_frame(const QString &command) const
{
    if (rbtnPB->isChecked())
        return command + frames::pbPpTerminator;
    return (chkCheckSum->isChecked() ? calculate_check_sum(command) : command) +
           frames::laiTerminator;
}

void MainWindow::communication()
{
    const QString command = cmbCommand->currentText();
    const bool fits = command_check(command);
    // A running script owns the link; while an answer is awaited nothing
    // more goes out, and nothing is kept to go out later.
    if (processRunning || linkController.busy())
        return;
    if (!fits) {
        QMainWindow::statusBar()->showMessage(
            QStringLiteral("No command given or wrong command set selected!"));
        if (!chkCyclicRequest->isChecked()) {
            chkCyclicSend->setChecked(false);
            chkCyclicRequest->setEnabled(true);
        }
        return;
    }
    if (!portIsOpen) {
        write_message(messages::NO_PORT);
        return;
    }
    if (cmbCommand->findText(command, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        cmbCommand->addItem(command);

    const QString frame = complete_frame(command);
    // A command sent while cyclic send runs is the one it repeats from now.
    cyclicSend->confirm(command, frame);
    send_frame(frame);
}

void MainWindow::send_frame(const QString &frame)
{
    if (!linkController.exchange(frame))
        return;
    QString shown = frame;
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    show_waiting(QStringLiteral("the answer to %1").arg(shown));
}

void MainWindow::show_waiting(const QString &what)
{
    waitingText = QStringLiteral("Waiting up to %1 s for %2; Esc or Cancel stops waiting.")
                      .arg(timeout_text(linkController.awaited_timeout()), what);
    // Most answers come within milliseconds: the status bar speaks only of
    // a wait that lasts.
    waitingShown.start();
    update_link_controls();
}

void MainWindow::cancel_exchange()
{
    linkController.cancel();
}

void MainWindow::exchange_ended()
{
    // Its lines are in the log: shown now, not at the next frame.
    show_data();
    waitingShown.stop();
    if (!waitingText.isEmpty() && QMainWindow::statusBar()->currentMessage() == waitingText)
        QMainWindow::statusBar()->clearMessage();
    waitingText.clear();
    update_link_controls();
}

void MainWindow::update_link_controls()
{
    const bool waiting = linkController.busy();
    btnSend->setEnabled(!processRunning && !waiting);
    actMachine->setEnabled(!processRunning && !waiting);
    btnCancel->setEnabled(waiting);
    cancelShortcut->setEnabled(waiting);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    end_script();
    cyclicSend->stop();
    linkController.shut_down();
    event->accept();
}

void MainWindow::check_sum_calculator()
{
    CheckSumCalc dialog(this);
    dialog.exec();
    QMainWindow::statusBar()->showMessage(QStringLiteral("Check sum calculator opened!"));
}

void MainWindow::command_builder()
{
    CommandBuilder builder(rbtnLAI->isChecked() ? 1 : 0, this);
    builder.exec();
    QMainWindow::statusBar()->showMessage(QStringLiteral("Command builder opened."));

    const QString &command = builder.command;
    const int index = cmbCommand->findText(command, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!command.isEmpty() && index < 0) {
        cmbCommand->addItem(command);
        cmbCommand->setCurrentIndex(cmbCommand->count() - 1);
    } else if (index >= 0) {
        cmbCommand->setCurrentIndex(index);
    }

    if (builder.current_tab == 1)
        rbtnLAI->setChecked(true);
    else if (builder.current_tab == 0 || builder.current_tab == 2)
        rbtnPB->setChecked(true);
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
