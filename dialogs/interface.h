#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class LinkController;
class Ui_Interface;

// Chooses the link to the thermostat: a serial port with a baud rate, or a
// TCP host and port, plus a receive timeout. It pre-fills its fields from the
// stored link settings, never writes them, and on confirming closes the
// controller's link so that the caller can open a new one. Read `ok` and the
// getters after the dialog has closed; its own result code means nothing.
class InterfaceSetup : public QDialog
{
    Q_OBJECT

public:
    // link: the controller of the link in use (may be nullptr).
    explicit InterfaceSetup(LinkController *link, QWidget *parent = nullptr);
    ~InterfaceSetup() override;

    void scan_ports();
    void set_parameters();

    // Before confirming these hold the stored texts; after confirming the
    // values the operator chose.
    QString get_interface() const { return interfaceName; }
    // Before confirming: the stored text read as a number, else 1.0.
    double get_timeout() const { return timeout; }
    QString get_port() const { return port; }
    // After confirming: a whole number as decimal text, or empty text.
    QString get_param() const { return param; }
    QString get_dhcp() const { return dhcp; }

    // Set only by confirming.
    bool ok = false;
    std::unique_ptr<Ui_Interface> ui;

public slots:
    void on_ok();

private:
    LinkController *link;
    QString interfaceName;
    QString timeoutText;
    double timeout = 1.0;
    QString port;
    QString param;
    QString dhcp;
};

// A machine's serial ports as (device name, hardware identification) pairs;
// a port without hardware identification carries "n/a".
QList<QPair<QString, QString>> list_serial_ports();

// The device names of the ports that have a hardware identification, sorted
// as plain text by character codes.
QStringList select_port_names(const QList<QPair<QString, QString>> &ports);

// Timeout field: "^\d+([.,]\d*)?$", a comma read as the decimal point.
// False when the text is not of that form. The range is checked apart, by
// the dialog's OK.
bool parse_timeout_text(const QString &text, double *value);

// TCP port field: "^\d{1,5}$" as decimal text without leading zeros, or
// empty text when the field does not hold one to five digits.
QString parse_port_text(const QString &text);

// Host field holding four dotted groups, "^\d{1,3}[.,]\d{1,3}[.,]\d{1,3}[.,]\d{1,3}$":
// the text with commas turned into points. False for anything else, which is
// then a host name.
bool parse_dotted_host(const QString &text, QString *address);

// The stored timeout text read with the C locale, else 1.0; a value outside
// the timeout's range reads as absent too.
double stored_timeout(const QString &text);

// What the dialog says when the typed timeout lies outside its range.
QString timeout_range_message();
