#pragma once

// A serial port as the line under a link, and its settings.

#include "link/os_link.h"
#include "link/transport.h"

#include <QString>

#include <memory>

class QSettings;
struct LegacyKeys;

struct SerialSettings {
    // The interface text the store and the connection messages use.
    static QString interfaceName() { return QStringLiteral("serial"); }
    // Which of its keys the store's five top-level keys mirror.
    static const LegacyKeys legacyKeys;

    QString device = QStringLiteral("/dev/ttyS0");
    int baudRate = 9600;
    // 8N1 without flow control unless the interface dialog or the store
    // says otherwise.
    oslink::SerialFraming framing;

    bool operator==(const SerialSettings &other) const
    {
        return device == other.device && baudRate == other.baudRate && framing == other.framing;
    }

    // Enough to try an opening.
    bool usable() const;
    // Enough to begin one: nothing is looked up for a serial port.
    bool may_open() const { return usable(); }
    // What the link goes to, as the title names it.
    QString line_name() const { return device; }
    // The device on the "host: " line, the baud rate on a line of its own,
    // and a "framing: " line when it is not 8N1 without flow control.
    QString message_port_text() const { return device; }
    QString message_param_text() const;

    // Its keys in a profile's group of the store: each one only when it
    // reads, else that value stays as it was.
    void load(const QSettings &group);
    void store(QSettings &group) const;
    // From the texts as the store's top-level keys hold them.
    void take_legacy(const QString &port, int param, const QString &dhcp);
    // The same three texts back.
    void give_legacy(QString &port, QString &param, QString &dhcp) const;

    std::unique_ptr<Transport> make_transport() const;
};

// "8N1", "7E2", with ", RTS/CTS" or ", XON/XOFF" for flow control.
QString framing_text(const oslink::SerialFraming &framing);

class SerialTransport : public HandleTransport
{
public:
    explicit SerialTransport(const SerialSettings &settings)
        : HandleTransport(oslink::Kind::Serial), settings(settings)
    {
    }

    void open(Deadline deadline, const WaitWritable &waitWritable) override;
    [[noreturn]] void fail(const std::string &what, int systemError = 0) const override;
    [[noreturn]] void fail_not_open() const override;
    bool reopens_after_peer_close() const override { return false; }
    bool is_serial_port() const override { return true; }
    bool modem_lines(oslink::ModemLines *lines) const override;
    void set_modem_line(oslink::ModemLine line, bool on) override;
    void send_break() override;

private:
    SerialSettings settings;
};
