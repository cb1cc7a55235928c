#include "app/mainwindow.h"

#include "app/linktext.h"
#include "dialogs/interface.h"
#include "link/com.h"
#include "link/resolve.h"
#include "protocol/check_sum.h"
#include "protocol/frames.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStatusBar>
#include <QStringDecoder>
#include <QStyle>

namespace {
const QString noAddress = QStringLiteral("0.0.0.0");
const QString fileFilter = QStringLiteral("text file (*.txt)");
} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);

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
    setTabOrder(cmbCommand, btnSend);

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

    com = std::make_unique<Com>();

    licenseBox = new QDialog(this);
    licenseBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
    aboutBox = new QMessageBox(this);
    aboutBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));

    set_connected(false);

    connect(actSave, &QAction::triggered, this, &MainWindow::save_log);
    connect(actLoad, &QAction::triggered, this, &MainWindow::load_log);
    connect(actExit, &QAction::triggered, this, &MainWindow::close);
    connect(actReset, &QAction::triggered, this, &MainWindow::reset_time);
    connect(actInterface, &QAction::triggered, this, &MainWindow::configure_interface);
    connect(actInterfaceTool, &QAction::triggered, this, &MainWindow::configure_interface);
    connect(actDeleteLog, &QAction::triggered, this, &MainWindow::delete_log);
    connect(actConnect, &QAction::triggered, this, &MainWindow::fast_connect);
    connect(cmbCommand, &ReturnBox::returnPressed, this, &MainWindow::communication);
    connect(btnSend, &QPushButton::clicked, this, &MainWindow::communication);
    connect(btnClear, &QPushButton::clicked, cmbCommand, &QComboBox::clear);
    connect(chkPlain, &QCheckBox::stateChanged, this, &MainWindow::show_data);
    connect(chkTime, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(chkRelTime, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(chkRawData, &QCheckBox::clicked, this, &MainWindow::show_data);
    connect(this, &MainWindow::requestSignal, this, &MainWindow::show_data,
            Qt::QueuedConnection);
}

MainWindow::~MainWindow()
{
    QMutexLocker locker(&linkLock);
    if (com)
        com->close();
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
}

void MainWindow::set_connected(bool open)
{
    portIsOpen = open;
    actConnect->setIcon(QIcon(open ? QStringLiteral(":/res/close_delete_2.png")
                                   : QStringLiteral(":/res/check_2.png")));
    actConnect->setToolTip(open ? QStringLiteral("disconnect") : QStringLiteral("connect"));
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
    const QString buffer = commLog.snapshot(chkRelTime->isChecked());
    RenderOptions options;
    options.timestamps = chkTime->isChecked();
    options.raw = chkRawData->isChecked();
    options.plainValue = chkPlain->isChecked();
    logBrowser->setPlainText(render_log(buffer, options, plainValue));
    logBrowser->moveCursor(QTextCursor::End);
    ++redrawCount;
}

void MainWindow::save_log()
{
    // The log is taken as it stands when the operator asks, not after the
    // dialog.
    const QString text = commLog.snapshot(chkRelTime->isChecked());
    const QString fileName =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Log"),
                                     home_path + QStringLiteral("/untitled.txt"), fileFilter);
    save_text(text, fileName);
}

bool MainWindow::save_log_to(const QString &fileName)
{
    return save_text(commLog.snapshot(chkRelTime->isChecked()), fileName);
}

bool MainWindow::save_text(const QString &text, const QString &fileName)
{
    const QByteArray bytes = text.toUtf8();
    // Written to a temporary file and renamed at the end, so a failed save
    // never destroys a file that was there.
    QSaveFile file(fileName);
    const bool saved = !fileName.isEmpty() && file.open(QIODevice::WriteOnly) &&
                       file.write(bytes) == bytes.size() && file.commit();
    QMainWindow::statusBar()->showMessage(saved ? QStringLiteral("Log saved to: %1").arg(fileName)
                                   : QStringLiteral("Log could not be saved!"));
    return saved;
}

void MainWindow::load_log()
{
    const QString fileName = QFileDialog::getOpenFileName(this, QStringLiteral("Load Log"),
                                                          home_path, fileFilter);
    load_log_from(fileName);
}

bool MainWindow::load_log_from(const QString &fileName)
{
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        QMainWindow::statusBar()->showMessage(QStringLiteral("File could not be loaded. %1").arg(fileName));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Strict: a file that is not UTF-8 is refused rather than altered; a
    // byte-order mark stays in the text as a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || file.error() != QFileDevice::NoError) {
        QMainWindow::statusBar()->showMessage(QStringLiteral("File could not be loaded. %1").arg(fileName));
        return false;
    }
    commLog.replace(text + QStringLiteral("\n\n"));
    show_data();
    QMainWindow::statusBar()->showMessage(QStringLiteral("File loaded: %1").arg(fileName));
    return true;
}

void MainWindow::delete_log()
{
    commLog.clear();
    logBrowser->clear();
}

void MainWindow::reset_time()
{
    commLog.reset_time();
}

// --- link settings and exchange -------------------------------------------

void MainWindow::get_settings()
{
    interface = settings.value(QStringLiteral("interface")).toString();
    if (interface != QLatin1String("serial") && interface != QLatin1String("ethernet"))
        interface.clear();
    dhcp = settings.value(QStringLiteral("dhcp")).toString();
    port = settings.value(QStringLiteral("port")).toString();
    double storedTimeout = 0;
    int storedParam = 0;
    // Both or neither: a half-read pair would mix two configurations.
    if (parse_timeout_setting(settings.value(QStringLiteral("timeout")).toString(),
                              &storedTimeout) &&
        parse_param_setting(settings.value(QStringLiteral("param")).toString(), &storedParam)) {
        timeout = storedTimeout;
        param = storedParam;
    }
}

void MainWindow::set_settings(const QString &interface, double timeout, const QString &port,
                              int param, const QString &dhcp)
{
    settings.setValue(QStringLiteral("interface"), interface);
    settings.setValue(QStringLiteral("timeout"), timeout_text(timeout));
    settings.setValue(QStringLiteral("port"), port);
    settings.setValue(QStringLiteral("param"), QString::number(param));
    settings.setValue(QStringLiteral("dhcp"), dhcp);
    settings.sync();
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

bool MainWindow::open_link(const QString &interface, double timeout, const QString &port,
                           int param)
{
    // Caller holds linkLock.
    if (com)
        com->close();
    com = std::make_unique<Com>(interface, timeout, 0);
    try {
        com->open(port, param);
        if (com->get_is_serial() && !(com->get_serial() && com->get_serial()->isOpen()))
            return false;
        return true;
    } catch (const ComError &) {
        com->close();
        return false;
    }
}

void MainWindow::fast_connect()
{
    get_settings();
    const QString timeoutText = timeout_text(timeout);
    const QString portText = message_port_text(interface, port, dhcp);
    const QString paramText = message_param_text(interface, QString::number(param));
    if (interface == QLatin1String("ethernet") && !dhcp.isEmpty()) {
        const QString address = resolve_ipv4(dhcp);
        if (address.isEmpty())
            write_message(messages::TEMPORARY_FAIL);
        else
            port = address;
    }

    QMutexLocker locker(&linkLock);
    if (portIsOpen) {
        com->close();
        write_message(messages::PORT_CLOSED);
        set_connected(false);
        uncheck_cyclic_boxes();
        return;
    }
    if (!interface.isEmpty() && port != noAddress) {
        if (open_link(interface, timeout, port, param)) {
            set_connected(true);
            write_message(messages::OPEN_PORT, interface, timeoutText, portText, paramText);
            commLog.reset_time();
        } else {
            write_message(messages::NOT_OPEN_PORT, interface, timeoutText, portText, paramText);
            set_connected(false);
        }
        return;
    }
    write_message(messages::NO_DATA);
    set_connected(false);
}

void MainWindow::configure_interface()
{
    uncheck_cyclic_boxes();

    InterfaceSetup dialog(com.get(), &linkLock, this);
    dialog.exec();

    const QString newInterface = dialog.get_interface();
    const double newTimeout = dialog.get_timeout();
    const QString newPort = dialog.get_port();
    const QString newParam = dialog.get_param();
    const QString newDhcp = dialog.get_dhcp();
    const QString timeoutText = timeout_text(newTimeout);
    const QString portText = message_port_text(newInterface, newPort, newDhcp);
    const QString paramText = message_param_text(newInterface, newParam);

    if (!dialog.ok)
        return;

    QMutexLocker locker(&linkLock);
    bool paramOk = false;
    const int paramValue = newParam.toInt(&paramOk);
    if (newPort != noAddress && !newParam.isEmpty()) {
        if (paramOk && open_link(newInterface, newTimeout, newPort, paramValue)) {
            set_connected(true);
            write_message(messages::OPEN_PORT, newInterface, timeoutText, portText, paramText);
            commLog.reset_time();
            set_settings(newInterface, newTimeout, newPort, paramValue, newDhcp);
        } else {
            write_message(messages::NOT_OPEN_PORT, newInterface, timeoutText, portText,
                          paramText);
            set_connected(false);
        }
        return;
    }
    write_message(messages::NOT_OPEN_MISSING_INF, newInterface, timeoutText, portText,
                  paramText);
    set_connected(false);
}

void MainWindow::communication()
{
    QString command = cmbCommand->currentText();
    const bool fits = command_check(command);
    // A running script owns the link.
    if (processRunning)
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

    QString frame;
    if (rbtnPB->isChecked()) {
        frame = command + frames::pbPpTerminator;
    } else {
        if (chkCheckSum->isChecked())
            command = calculate_check_sum(command);
        frame = command + frames::laiTerminator;
    }

    QMutexLocker locker(&linkLock);
    bool stale = false;
    if (com->get_is_ethernet()) {
        if (ComSocket *socket = com->get_socket())
            stale = socket->readable();
    }

    get_settings();
    if (interface.isEmpty() || port == noAddress) {
        write_message(messages::NO_DATA);
        com->close();
        set_connected(false);
        return;
    }

    if (stale && !open_link(interface, timeout, port, param))
        set_connected(false);

    write_log(frame, std::nullopt);
    show_data();

    if (!portIsOpen) {
        write_message(messages::PORT_CLOSED);
        return;
    }

    try {
        com->send(frame);
        QString answer = com->recv();
        if (answer.isEmpty()) {
            // The peer dropped the link under us: reconnect once and resend.
            com->close();
            com = std::make_unique<Com>(interface, timeout, 0);
            com->open(port, param);
            com->send(frame);
            answer = com->recv();
        }
        write_log(std::nullopt, answer, com->get_runtime());
        show_data();
    } catch (const EncodingError &) {
        write_message(messages::SPEC_CHAR);
    } catch (const CommunicationTimeout &) {
        write_message(messages::TIMEOUT);
    } catch (const SerialPortError &) {
        write_message(messages::PORT_NOT_OPEN);
    } catch (const SocketError &) {
        write_message(messages::CONNECTION_RESETED);
        com->close();
        set_connected(false);
    } catch (const ComError &) {
        write_message(messages::PORT_NOT_OPEN);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    {
        QMutexLocker locker(&linkLock);
        if (com)
            com->close();
    }
    event->accept();
}
