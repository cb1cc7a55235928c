#pragma once

#include "link/serial_transport.h"
#include "link/setting_texts.h"
#include "link/tcp_transport.h"
#include "link/transport.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <variant>

// The settings of a link: the settings of its transport, one type for each
// kind of line, and the timeout, which means the same for every kind. The
// store and its keys are named here and nowhere else.

// The transports a link can have; none (monostate) when no interface is
// configured. A new transport adds its settings type here; every use
// below goes through std::visit or the type's static members.
using TransportSettings = std::variant<std::monostate, SerialSettings, TcpSettings>;

// Values as texts in the five slots of the store's top-level keys; absent
// keys read as empty.
struct StoredLinkTexts {
    QString interface;
    QString timeout;
    QString port;
    QString param;
    QString dhcp;
};

struct LinkSettings {
    TransportSettings transport = SerialSettings{};
    double timeout = 1.0; // seconds the link waits for an answer

    // The interface text of the transport ("serial", "ethernet"); empty
    // when none is configured.
    QString interface() const;
    // Enough to try an opening: a transport whose settings say where.
    bool usable() const;
    // Enough to begin an opening: usable once a typed host name has been
    // looked up.
    bool may_open() const;
    // What the link goes to: the serial port, or the host and the TCP
    // port; empty for none.
    QString line_name() const;
    // The four texts that the connection messages show: interface,
    // timeout, "host: " text and what follows it.
    QStringList message_arguments() const;
    // A new, unopened transport for these settings; nullptr for none.
    std::unique_ptr<Transport> make_transport() const;

    // Settings from the flat texts of the store's top-level keys: the
    // interface text chooses the transport (an unknown one gives none).
    static LinkSettings from_legacy(const QString &interface, double timeout, const QString &port,
                                    int param, const QString &dhcp = QString());
    // The same settings as those texts.
    StoredLinkTexts flat_texts() const;
    // Makes `transport` hold the type whose interface text is `name`,
    // keeping its values when it holds that type already; none and false
    // for an unknown name.
    static bool select_transport(const QString &name, TransportSettings &transport);
};

// The settings store of the link: the program's store (link/settings_store.h:
// Qt's native store in the user's scope, organisation "Kivro_Software",
// application "Vandrel", or an INI file when portable). A store object
// belongs to the thread that made it; each thread makes its own.
//
// Links live in profiles, a group each ("profiles/<name>"). The five
// top-level keys of earlier versions ("interface", "timeout", "port",
// "param", "dhcp") are taken into the default profile once, when no
// profile exists yet, and are written again with every link stored, so
// that an earlier version still finds the last link. "lastProfile" names
// the profile last stored.
class LinkStore : public QSettings
{
public:
    static const QString defaultProfile;

    // Takes the top-level keys into the default profile when the store
    // holds them and no profile yet.
    LinkStore();

    // A name may not be empty nor hold a slash or a backslash (the store's
    // separators), nor begin or end with a blank.
    static bool valid_profile_name(const QString &name);
    // The stored profiles, sorted.
    QStringList profiles() const;
    bool has_profile(const QString &name) const;
    // The profile last stored, or the default profile.
    QString last_profile() const;

    // A profile's values as stored, in the five slots; empty for a profile
    // not stored.
    StoredLinkTexts texts(const QString &profile) const;
    StoredLinkTexts texts() const { return texts(last_profile()); }
    // Loads a profile over `settings`: the interface chooses the transport
    // (an unknown one reads as none), and each value of the transport and
    // the timeout is taken only when it reads (the timeout also only within
    // its range), else it keeps its value.
    void load(const QString &profile, LinkSettings &settings) const;
    // Writes the profile whole. A profile in use (a link opened with it)
    // also goes into the top-level keys and becomes the last used.
    void store(const QString &profile, const LinkSettings &settings, bool used = true);

private:
    void migrate();
};
