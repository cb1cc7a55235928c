#pragma once

// A TCP connection as the line under a link, and its settings.

#include "link/os_link.h"
#include "link/transport.h"

#include <QString>

#include <memory>

class QSettings;
struct LegacyKeys;

struct TcpSettings {
    // The interface text the store and the connection messages use.
    static QString interfaceName() { return QStringLiteral("ethernet"); }
    // Which of its keys the store's five top-level keys mirror.
    static const LegacyKeys legacyKeys;
    // The address that stands for none ("0.0.0.0"), and the port that
    // stands for none (the dialog's port field held no number).
    static const QString noAddress;
    static constexpr int noPort = -1;

    // Dotted IPv4 address.
    QString address = noAddress;
    int port = 8101;
    // The host name the operator typed (resolved to `address` on each
    // connect), or empty when an address was typed.
    QString hostName;

    bool operator==(const TcpSettings &other) const
    {
        return address == other.address && port == other.port && hostName == other.hostName;
    }

    // Enough to try an opening: an address and a port.
    bool usable() const;
    // Enough to begin one: a port, and an address or a host name to look
    // up.
    bool may_open() const;
    // What the link goes to, as the title names it: the host as typed (or
    // the address), ":" and the port.
    QString line_name() const;
    // The typed host name when there is one, else the address; then ":"
    // and the port.
    QString message_port_text() const;
    QString message_param_text() const;
    void load(const QSettings &group);
    void store(QSettings &group) const;
    void take_legacy(const QString &port, int param, const QString &dhcp);
    // The same three texts back.
    void give_legacy(QString &port, QString &param, QString &dhcp) const;

    std::unique_ptr<Transport> make_transport() const;
};

class TcpTransport : public HandleTransport
{
public:
    explicit TcpTransport(const TcpSettings &settings)
        : HandleTransport(oslink::Kind::Tcp), settings(settings)
    {
    }

    void open(Deadline deadline, const WaitWritable &waitWritable) override;
    [[noreturn]] void fail(const std::string &what, int systemError = 0) const override;
    [[noreturn]] void fail_not_open() const override;
    bool reopens_after_peer_close() const override { return true; }
    bool is_socket() const override { return true; }

private:
    TcpSettings settings;
};
