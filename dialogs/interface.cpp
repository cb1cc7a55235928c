#include "dialogs/interface.h"

#include "app/window_fit.h"
#include "dialogs/interface_pages.h"
#include "dialogs/mqtt_page.h"
#include "link/link_controller.h"
#include "link/link_settings.h"
#include "ui_interface_gui.h"

#include <QIcon>
#include <QSerialPortInfo>

#include <algorithm>

namespace
{

const char *const noHardwareId = "n/a";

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

QString timeout_number_message()
{
    return QStringLiteral("The timeout must be a number of seconds, such as 1.0 or 2,5.");
}

QString profile_name_message()
{
    return QStringLiteral("A profile needs a name without / or \\ and without blanks at "
                          "its ends.");
}

InterfaceSetup::InterfaceSetup(const LinkController *link, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui_Interface>()), link(link)
{
    ui->setupUi(this);
    windowfit::manage(this, QStringLiteral("interface"));
    setWindowIcon(QIcon(QStringLiteral(":/res/network-icon.png")));
    ui->timeoutMessageLabel->hide();

    // A page for each kind of transport, in the order of the tabs.
    auto serial = std::make_unique<SerialPage>(
        ui->serialTab, SerialPage::Fields{ui->cmbSerialPort, ui->cmbBaudRate, ui->cmbDataBits,
                                          ui->cmbParity, ui->cmbStopBits, ui->cmbFlowControl});
    serialPage = serial.get();
    add_page(std::move(serial));
    add_page(
        std::make_unique<TcpPage>(ui->ethernetTab, ui->editEthernetHost, ui->editEthernetPort));
    transportPage = pages.front().get();
    // Where the profile's log goes beside the link: a page that chooses no
    // transport, so the link stays the one of the page shown before it.
    mqttPage = new MqttPage(ui->tabInterface);
    ui->tabInterface->addTab(mqttPage, QStringLiteral("MQTT"));
    connect(ui->tabInterface, &QTabWidget::currentChanged, this, [this] {
        for (const auto &page : pages)
            if (page->widget() == ui->tabInterface->currentWidget())
                transportPage = page.get();
    });

    // What was tried last, opened or not, comes before what is stored: a
    // failed attempt is mended, not typed again.
    const std::optional<LinkController::Attempt> attempt =
        link ? link->last_attempt() : std::nullopt;
    profileName = attempt ? attempt->profile : link ? link->profile() : LinkStore().last_profile();
    list_profiles();
    read_profile();
    if (attempt)
        take_texts(attempt->settings);
    ok = false;

    scan_ports();
    set_parameters();

    connect(ui->btnOk, &QPushButton::clicked, this, &InterfaceSetup::on_ok);
    connect(ui->btnSaveProfile, &QPushButton::clicked, this, &InterfaceSetup::save_profile);
    connect(ui->cmbProfile, &QComboBox::activated, this,
            [this](int index) { pick_profile(ui->cmbProfile->itemText(index)); });
}

InterfaceSetup::~InterfaceSetup() = default;

void InterfaceSetup::add_page(std::unique_ptr<InterfacePage> page)
{
    // The form holds the first pages; a page made in code becomes a tab.
    if (ui->tabInterface->indexOf(page->widget()) < 0)
        ui->tabInterface->addTab(page->widget(), page->title());
    pages.push_back(std::move(page));
}

InterfacePage *InterfaceSetup::shown_page() const
{
    for (const auto &page : pages) {
        if (page->widget() == ui->tabInterface->currentWidget())
            return page.get();
    }
    return transportPage;
}

MqttSettings InterfaceSetup::mqtt() const
{
    return mqttPage->settings();
}

QString InterfaceSetup::mqtt_password() const
{
    return mqttPage->password();
}

void InterfaceSetup::set_mqtt_password(const QString &password)
{
    mqttPage->passwordEdit->setText(password);
}

void InterfaceSetup::list_profiles()
{
    QStringList names = LinkStore().profiles();
    if (!names.contains(profileName))
        names.append(profileName);
    names.sort();
    ui->cmbProfile->clear();
    ui->cmbProfile->addItems(names);
    ui->cmbProfile->setCurrentIndex(int(names.indexOf(profileName)));
}

void InterfaceSetup::read_profile()
{
    const LinkStore store;
    const StoredLinkTexts stored = store.texts(profileName);
    interfaceName = stored.interface;
    timeoutText = stored.timeout;
    timeout = stored_timeout(timeoutText);
    port = stored.port;
    param = stored.param;
    dhcp = stored.dhcp;
    shownSettings = LinkSettings();
    store.load(profileName, shownSettings);
    LinkStore mqttStore;
    mqttPage->show_settings(MqttSettings::load(mqttStore, profileName), profileName, QString());
}

void InterfaceSetup::take_texts(const LinkSettings &settings)
{
    const StoredLinkTexts texts = settings.flat_texts();
    interfaceName = texts.interface;
    timeoutText = texts.timeout;
    timeout = settings.timeout;
    port = texts.port;
    param = texts.param;
    dhcp = texts.dhcp;
    shownSettings = settings;
}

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

    for (const auto &page : pages) {
        if (page->interfaceName() == interfaceName) {
            ui->tabInterface->setCurrentWidget(page->widget());
            page->prefill({interfaceName, timeoutText, port, param, dhcp}, shownSettings.transport);
        }
    }

    // A stored timeout that is no usable timeout, by the store's reading or
    // by the field's own, counts as never stored: the field keeps its
    // default rather than offer a value that OK would refuse or replace.
    double storedValue = 0;
    if (parse_timeout_setting(timeoutText, &storedValue) ||
        (parse_timeout_text(timeoutText, &storedValue) && timeout_in_range(storedValue)))
        ui->editTimeOut->setText(timeoutText);
}

void InterfaceSetup::pick_profile(const QString &name)
{
    if (!LinkStore::valid_profile_name(name))
        return;
    profileName = name;
    read_profile();
    set_parameters();
}

void InterfaceSetup::refuse(QWidget *field, const QString &message)
{
    ui->timeoutMessageLabel->setText(message);
    ui->timeoutMessageLabel->show();
    field->setFocus();
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->selectAll();
}

bool InterfaceSetup::check_fields(double *typedTimeout)
{
    // Text that is no number, and a number outside the timeout's range,
    // are refused before anything is closed or taken over: the dialog stays
    // open to mend them.
    *typedTimeout = 1.0;
    if (!parse_timeout_text(ui->editTimeOut->text(), typedTimeout)) {
        *typedTimeout = 1.0;
        refuse(ui->editTimeOut, timeout_number_message());
        return false;
    }
    if (!timeout_in_range(*typedTimeout)) {
        refuse(ui->editTimeOut, timeout_range_message());
        return false;
    }
    if (!LinkStore::valid_profile_name(ui->cmbProfile->currentText())) {
        refuse(ui->cmbProfile, profile_name_message());
        return false;
    }
    if (const InterfacePage *page = shown_page()) {
        QWidget *field = nullptr;
        const QString refusal = page->refusal(&field);
        if (!refusal.isEmpty()) {
            refuse(field, refusal);
            return false;
        }
    }
    QWidget *mqttField = nullptr;
    const QString mqttRefusal = mqttPage->refusal(&mqttField);
    if (!mqttRefusal.isEmpty()) {
        ui->tabInterface->setCurrentWidget(mqttPage);
        refuse(mqttField, mqttRefusal);
        return false;
    }
    ui->timeoutMessageLabel->hide();
    return true;
}

void InterfaceSetup::save_profile()
{
    double typedTimeout = 1.0;
    if (!check_fields(&typedTimeout))
        return;
    const InterfacePage *page = shown_page();
    if (!page)
        return;
    LinkSettings settings;
    settings.transport = page->chosen();
    settings.timeout = typedTimeout;
    profileName = ui->cmbProfile->currentText();
    // Kept, not used: the link in use and the last used profile stay.
    LinkStore store;
    store.store(profileName, settings, false);
    mqttPage->settings().store(store, profileName);
    const QString password = mqttPage->password();
    list_profiles();
    read_profile();
    mqttPage->passwordEdit->setText(password);
}

void InterfaceSetup::on_ok()
{
    double typedTimeout = 1.0;
    if (!check_fields(&typedTimeout))
        return;

    // The caller closes the link in use and opens one with the values
    // below; the dialog never touches the link.
    profileName = ui->cmbProfile->currentText();
    chosenSettings.timeout = typedTimeout;
    chosenSettings.transport = std::monostate{};
    if (const InterfacePage *page = shown_page()) {
        chosenSettings.transport = page->chosen();
        const StoredLinkTexts texts = chosenSettings.flat_texts();
        interfaceName = texts.interface;
        port = texts.port;
        param = texts.param;
        dhcp = texts.dhcp;
    }
    timeout = typedTimeout;
    // Stored now: the profile's log goes to the broker from the link's
    // opening on, whatever becomes of the opening.
    LinkStore store;
    mqttPage->settings().store(store, profileName);

    ok = true;
    accept();
}
