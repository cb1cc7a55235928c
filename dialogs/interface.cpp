#include "dialogs/interface.h"

#include "link/link_controller.h"
#include "link/link_settings.h"
#include "link/resolve.h"
#include "ui_interface_gui.h"

#include <QIcon>
#include <QLocale>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <cmath>

namespace
{

const char *const noHardwareId = "n/a";

// \d matches the digits of every script, so patterns are compiled with
// Unicode properties and numbers are read digit by digit below.
QRegularExpression unicode_pattern(const char *pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern),
                              QRegularExpression::UseUnicodePropertiesOption);
}

// The matched number with every digit as ASCII and point or comma as '.';
// false for a character without a decimal value, which QLocale cannot read.
bool ascii_number(const QString &text, QByteArray *out)
{
    out->clear();
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        if (code == '.' || code == ',') {
            out->append('.');
            continue;
        }
        const int digit = QChar::digitValue(char32_t(code));
        if (digit < 0 || digit > 9)
            return false;
        out->append(char('0' + digit));
    }
    return true;
}

// Plain-text order by code points, not UTF-16 units, so characters beyond
// the Basic Multilingual Plane sort after all others.
bool code_point_less(const QString &a, const QString &b)
{
    const QList<uint> ca = a.toUcs4();
    const QList<uint> cb = b.toUcs4();
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

} // namespace

QList<QPair<QString, QString>> list_serial_ports()
{
    QList<QPair<QString, QString>> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
#ifdef Q_OS_WIN
        const QString device = info.portName();
#else
        const QString device = info.systemLocation();
#endif
        QString hardwareId = QString::fromLatin1(noHardwareId);
        if (info.hasVendorIdentifier() || info.hasProductIdentifier()) {
            hardwareId = QStringLiteral("VID:PID=%1:%2")
                             .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                             .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                             .toUpper();
            if (!info.serialNumber().isEmpty())
                hardwareId += QStringLiteral(" SER=") + info.serialNumber();
        }
        ports.append({device, hardwareId});
    }
    return ports;
}

QStringList select_port_names(const QList<QPair<QString, QString>> &ports)
{
    QStringList names;
    for (const auto &port : ports) {
        if (port.second != QLatin1String(noHardwareId))
            names.append(port.first);
    }
    std::stable_sort(names.begin(), names.end(), code_point_less);
    return names;
}

bool parse_timeout_text(const QString &text, double *value)
{
    static const QRegularExpression pattern = unicode_pattern("^\\d+([.,]\\d*)?$");
    const QRegularExpressionMatch match = pattern.match(text);
    QByteArray number;
    if (!match.hasMatch() || !ascii_number(match.captured(0), &number))
        return false;
    if (number.endsWith('.'))
        number.append('0');
    bool converted = false;
    const double result = QLocale::c().toDouble(QLatin1String(number), &converted);
    // Thousands of digits overflow; that is no usable timeout either.
    if (!converted || !std::isfinite(result))
        return false;
    *value = result;
    return true;
}

QString parse_port_text(const QString &text)
{
    static const QRegularExpression pattern = unicode_pattern("^\\d{1,5}$");
    const QRegularExpressionMatch match = pattern.match(text);
    QByteArray number;
    if (!match.hasMatch() || !ascii_number(match.captured(0), &number))
        return {};
    bool converted = false;
    const int value = number.toInt(&converted);
    return converted ? QString::number(value) : QString();
}

bool parse_dotted_host(const QString &text, QString *address)
{
    static const QRegularExpression pattern =
        unicode_pattern("^\\d{1,3}[.,]\\d{1,3}[.,]\\d{1,3}[.,]\\d{1,3}$");
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    *address = match.captured(0).replace(QLatin1Char(','), QLatin1Char('.'));
    return true;
}

double stored_timeout(const QString &text)
{
    // Read as the main window reads it.
    double value = 1.0;
    return parse_timeout_setting(text, &value) ? value : 1.0;
}

QString timeout_range_message()
{
    return QStringLiteral("The timeout must be from %1 to %2 seconds.")
        .arg(minTimeoutSeconds)
        .arg(maxTimeoutSeconds);
}

InterfaceSetup::InterfaceSetup(LinkController *link, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui_Interface>()), link(link)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/res/network-icon.png")));
    ui->timeoutMessageLabel->hide();

    const StoredLinkTexts stored = LinkStore().texts();
    interfaceName = stored.interface;
    timeoutText = stored.timeout;
    timeout = stored_timeout(timeoutText);
    port = stored.port;
    param = stored.param;
    dhcp = stored.dhcp;
    ok = false;

    scan_ports();
    set_parameters();

    connect(ui->btnOk, &QPushButton::clicked, this, &InterfaceSetup::on_ok);
}

InterfaceSetup::~InterfaceSetup() = default;

void InterfaceSetup::scan_ports()
{
    const QStringList names = select_port_names(list_serial_ports());
    ui->cmbSerialPort->addItems(names);
    if (!names.isEmpty())
        ui->cmbSerialPort->setCurrentIndex(0);
}

void InterfaceSetup::set_parameters()
{
    if (interfaceName.isEmpty())
        return;

    if (interfaceName == QLatin1String("serial")) {
        ui->tabInterface->setCurrentWidget(ui->serialTab);
        int index = ui->cmbSerialPort->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            ui->cmbSerialPort->addItem(port);
            index = ui->cmbSerialPort->count() - 1;
        }
        ui->cmbSerialPort->setCurrentIndex(index);

        bool isNumber = false;
        const int baud = param.trimmed().toInt(&isNumber);
        if (isNumber) {
            const QList<QRadioButton *> buttons = ui->baudGroup->findChildren<QRadioButton *>();
            for (QRadioButton *button : buttons) {
                if (button->text().toInt() == baud) {
                    button->setChecked(true);
                    break;
                }
            }
        }
    } else if (interfaceName == QLatin1String("ethernet")) {
        ui->tabInterface->setCurrentWidget(ui->ethernetTab);
        ui->editEthernetHost->setText(dhcp.isEmpty() ? port : dhcp);
        ui->editEthernetPort->setText(param);
    }

    // A stored timeout that is no usable timeout, by the store's reading or
    // by the field's own, counts as never stored: the field keeps its
    // default rather than offer a value that OK would refuse or replace.
    double storedValue = 0;
    if (parse_timeout_setting(timeoutText, &storedValue) ||
        (parse_timeout_text(timeoutText, &storedValue) && timeout_in_range(storedValue)))
        ui->editTimeOut->setText(timeoutText);
}

void InterfaceSetup::on_ok()
{
    // A number outside the timeout's range is refused here, before anything
    // is closed or taken over: the dialog stays open to mend it. Text that is
    // no number at all still means the default.
    double typedTimeout = 1.0;
    if (parse_timeout_text(ui->editTimeOut->text(), &typedTimeout) &&
        !timeout_in_range(typedTimeout)) {
        ui->timeoutMessageLabel->setText(timeout_range_message());
        ui->timeoutMessageLabel->show();
        ui->editTimeOut->setFocus();
        ui->editTimeOut->selectAll();
        return;
    }
    ui->timeoutMessageLabel->hide();

    // The caller opens a new link with the values below; the old one must be
    // closed in any case, and never while another thread uses it.
    if (link)
        link->close_link_object();

    if (ui->tabInterface->currentWidget() == ui->serialTab) {
        interfaceName = QStringLiteral("serial");
        dhcp.clear();
        port = ui->cmbSerialPort->currentText();
        param.clear();
        const QList<QRadioButton *> buttons = ui->baudGroup->findChildren<QRadioButton *>();
        for (QRadioButton *button : buttons) {
            if (button->isChecked()) {
                param = button->text();
                break;
            }
        }
    } else if (ui->tabInterface->currentWidget() == ui->ethernetTab) {
        interfaceName = QStringLiteral("ethernet");
        const QString host = ui->editEthernetHost->text();
        QString address;
        if (parse_dotted_host(host, &address)) {
            port = address;
            dhcp.clear();
        } else {
            const QString resolved = resolve_ipv4(host);
            port = resolved.isEmpty() ? LinkSettings::noAddress : resolved;
            dhcp = host;
        }
        param = parse_port_text(ui->editEthernetPort->text());
    }

    timeout = parse_timeout_text(ui->editTimeOut->text(), &typedTimeout) ? typedTimeout : 1.0;

    ok = true;
    accept();
}
