#pragma once

#include "dialogs/interface_pages.h"
#include "link/link_settings.h"
#include "publish/mqtt_settings.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class InterfacePage;
class LinkController;
class MqttPage;
class SerialPage;
class Ui_Interface;

// Chooses the link to the thermostat: a page for each kind of transport (a
// serial port with a baud rate, a TCP host and port), plus a receive
// timeout, and the profile the link is kept under. It pre-fills its fields
// from the profile in use; picking another profile fills them from that
// one. It writes the store only when the operator saves a profile, and it
// never touches the link: it returns the chosen settings (a typed host name
// is looked up when the link opens, on the link's thread), and the caller
// closes the link in use and opens the new one. Read `ok`, chosen() and
// profile() after the dialog has closed; its own result code means nothing.
class InterfaceSetup : public QDialog
{
    Q_OBJECT

public:
    // link: the controller of the link in use (may be nullptr), only read:
    // its profile is the one shown first, else the last used, and its last
    // attempt fills the fields.
    explicit InterfaceSetup(const LinkController *link, QWidget *parent = nullptr);
    ~InterfaceSetup() override;

    void scan_ports();
    void set_parameters();

    // After confirming: the link the operator chose, and the profile to keep
    // it under (the one shown or typed in the profile box).
    const LinkSettings &chosen() const { return chosenSettings; }
    const QString &profile() const { return profileName; }
    // The profile's MQTT settings as the "MQTT" page shows them (stored
    // with the profile on confirming), and the password typed there, which
    // is never stored with them.
    MqttSettings mqtt() const;
    QString mqtt_password() const;
    // The password known for the profile shown, for the page to show.
    void set_mqtt_password(const QString &password);
    MqttPage *mqtt_page() const { return mqttPage; }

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
    // Fills the fields from the stored profile of that name.
    void pick_profile(const QString &name);
    // Stores the fields as the profile named in the profile box, without
    // opening the link.
    void save_profile();

private:
    // The stored texts of the profile shown into the getters' fields.
    void read_profile();
    // The texts of settings not stored (the last attempt) instead.
    void take_texts(const LinkSettings &settings);
    void list_profiles();
    // The page shown; nullptr when none is.
    InterfacePage *shown_page() const;
    void add_page(std::unique_ptr<InterfacePage> page);
    // Refuses a timeout that is no number or lies outside its range, a
    // profile name that cannot be stored and fields of the shown page that
    // cannot be taken, with the message under the fields; else the typed
    // timeout.
    bool check_fields(double *typedTimeout);
    void refuse(QWidget *field, const QString &message);

    const LinkController *link;
    std::vector<std::unique_ptr<InterfacePage>> pages;
    SerialPage *serialPage = nullptr;
    MqttPage *mqttPage = nullptr;
    // The transport page shown last: the MQTT page is no transport.
    InterfacePage *transportPage = nullptr;
    QString profileName;
    LinkSettings chosenSettings;
    // The settings the fields were filled from.
    LinkSettings shownSettings;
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

// The stored timeout text read with the C locale, else 1.0; a value outside
// the timeout's range reads as absent too.
double stored_timeout(const QString &text);

// What the dialog says when the typed timeout lies outside its range.
QString timeout_range_message();
// What the dialog says when the typed timeout is no number.
QString timeout_number_message();
// What the dialog says when the typed profile name cannot be stored.
QString profile_name_message();
