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
    // Fills the fields from a profile's stored texts.
    virtual void prefill(const StoredLinkTexts &stored) = 0;
    // What the fields say. Blocking: a host name is looked up here.
    virtual TransportSettings chosen() const = 0;
};

// A serial port and its baud rate; the framing stays 8N1 without flow
// control.
class SerialPage : public InterfacePage
{
public:
    SerialPage(QWidget *tab, QComboBox *ports, QGroupBox *bauds)
        : tab(tab), ports(ports), bauds(bauds)
    {
    }
    QString interfaceName() const override { return SerialSettings::interfaceName(); }
    QWidget *widget() const override { return tab; }
    QString title() const override { return QStringLiteral("Serial"); }
    void prefill(const StoredLinkTexts &stored) override;
    TransportSettings chosen() const override;
    // The checked baud-rate button's text, or empty text.
    QString checked_baud() const;

private:
    QWidget *tab;
    QComboBox *ports;
    QGroupBox *bauds;
};

// A TCP host, given as a dotted address or a host name, and its port.
class TcpPage : public InterfacePage
{
public:
    TcpPage(QWidget *tab, QLineEdit *host, QLineEdit *port) : tab(tab), host(host), port(port) {}
    QString interfaceName() const override { return TcpSettings::interfaceName(); }
    QWidget *widget() const override { return tab; }
    QString title() const override { return QStringLiteral("Ethernet"); }
    void prefill(const StoredLinkTexts &stored) override;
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

// Host field holding four dotted groups, "^\d{1,3}[.,]\d{1,3}[.,]\d{1,3}[.,]\d{1,3}$":
// the text with commas turned into points. False for anything else, which is
// then a host name.
bool parse_dotted_host(const QString &text, QString *address);
