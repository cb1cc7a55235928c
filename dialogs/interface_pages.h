#pragma once

// The pages of the interface dialog, one for each kind of transport: its
// fields, how the stored texts fill them, and what they say when the
// operator confirms. A new transport adds a page class here (or in a file
// of its own) and one line in InterfaceSetup's constructor.

#include "link/link_settings.h"

#include <QString>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QWidget;

class InterfacePage
{
public:
    virtual ~InterfacePage() = default;
    // The interface text of its transport.
    virtual QString interfaceName() const = 0;
    // The page's widget, a tab of the dialog.
    virtual QWidget *widget() const = 0;
    // The tab's title, for a page the form does not hold already.
    virtual QString title() const = 0;
    // Fills the fields from a profile's stored texts and, where they hold
    // more than the texts say, from its settings as read.
    virtual void prefill(const StoredLinkTexts &stored, const TransportSettings &settings) = 0;
    // Why the fields cannot be taken, with the field to mend; an empty
    // text when they can.
    virtual QString refusal(QWidget **field) const
    {
        (void)field;
        return QString();
    }
    // What the fields say. Blocking: a host name is looked up here.
    virtual TransportSettings chosen() const = 0;
};

// A serial port, its baud rate (any the system takes, typed or picked from
// the usual ones) and its framing: data bits, parity, stop bits and flow
// control, 8N1 without flow control unless stored otherwise.
class SerialPage : public InterfacePage
{
public:
    struct Fields {
        QComboBox *ports;
        QComboBox *baudRate;
        QComboBox *dataBits;
        QComboBox *parity;
        QComboBox *stopBits;
        QComboBox *flowControl;
    };
    SerialPage(QWidget *tab, const Fields &fields);
    QString interfaceName() const override { return SerialSettings::interfaceName(); }
    QWidget *widget() const override { return tab; }
    QString title() const override { return QStringLiteral("Serial"); }
    void prefill(const StoredLinkTexts &stored, const TransportSettings &settings) override;
    QString refusal(QWidget **field) const override;
    TransportSettings chosen() const override;

private:
    void show_framing(const oslink::SerialFraming &framing);
    oslink::SerialFraming framing() const;

    QWidget *tab;
    Fields fields;
};

// A TCP host, given as a dotted address or a host name, and its port.
class TcpPage : public InterfacePage
{
public:
    TcpPage(QWidget *tab, QLineEdit *host, QLineEdit *port) : tab(tab), host(host), port(port) {}
    QString interfaceName() const override { return TcpSettings::interfaceName(); }
    QWidget *widget() const override { return tab; }
    QString title() const override { return QStringLiteral("Ethernet"); }
    void prefill(const StoredLinkTexts &stored, const TransportSettings &settings) override;
    TransportSettings chosen() const override;

private:
    QWidget *tab;
    QLineEdit *host;
    QLineEdit *port;
};

// The fields' own readings, which the dialog uses too.

// Timeout field: "^\d+([.,]\d*)?$", a comma read as the decimal point.
// False when the text is not of that form. The range is checked apart, by
// the dialog's OK.
bool parse_timeout_text(const QString &text, double *value);

// TCP port field: "^\d{1,5}$" as decimal text without leading zeros, or
// empty text when the field does not hold one to five digits.
QString parse_port_text(const QString &text);

// Baud-rate field: one to seven decimal digits, not zero; false for
// anything else.
bool parse_baud_text(const QString &text, int *baud);

// Host field holding four dotted groups, "^\d{1,3}[.,]\d{1,3}[.,]\d{1,3}[.,]\d{1,3}$":
// the text with commas turned into points. False for anything else, which is
// then a host name.
bool parse_dotted_host(const QString &text, QString *address);
