/*
 * Builds the MQTT page's widgets in code and moves a profile's MqttSettings in and out of them.
 * show_settings fills every field and placeholder from settings and a password; settings() and
 * password() read them back. refusal() checks the fields before the dialog takes them, and
 * enable_fields() keeps the fields' enabled state following the two check boxes. The constructor
 * ends by showing default settings, so the page starts in a consistent state before the dialog
 * fills it.
 */
#include "dialogs/mqtt_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

MqttPage::MqttPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mqttTab"));
    enabled = new QCheckBox(QStringLiteral("Publish the log to an MQTT broker"), this);
    enabled->setObjectName(QStringLiteral("chkMqtt"));
    host = new QLineEdit(this);
    host->setObjectName(QStringLiteral("editMqttHost"));
    port = new QSpinBox(this);
    port->setObjectName(QStringLiteral("spinMqttPort"));
    // The spin box cannot hold 0 or a value above 65535.
    port->setRange(1, 65535);
    clientId = new QLineEdit(this);
    clientId->setObjectName(QStringLiteral("editMqttClientId"));
    prefix = new QLineEdit(this);
    prefix->setObjectName(QStringLiteral("editMqttPrefix"));
    qos = new QComboBox(this);
    qos->setObjectName(QStringLiteral("cmbMqttQos"));
    // The item order is the QoS level: settings() stores currentIndex() as qos, and show_settings
    // sets the index from it.
    qos->addItem(QStringLiteral("0: at most once, nothing kept"));
    qos->addItem(QStringLiteral("1: at least once, kept while away"));
    tls = new QCheckBox(QStringLiteral("TLS"), this);
    tls->setObjectName(QStringLiteral("chkMqttTls"));
    caFile = new QLineEdit(this);
    caFile->setObjectName(QStringLiteral("editMqttCaFile"));
    // The placeholder shows only while the field is empty.
    caFile->setPlaceholderText(QStringLiteral("the system's certificates"));
    browseCa = new QPushButton(QStringLiteral("…"), this);
    browseCa->setObjectName(QStringLiteral("btnMqttCaFile"));
    user = new QLineEdit(this);
    user->setObjectName(QStringLiteral("editMqttUser"));
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("editMqttPassword"));
    // Password echo mode masks the typed text on screen; password() still returns it whole.
    passwordEdit->setEchoMode(QLineEdit::Password);

    auto *ca = new QHBoxLayout;
    ca->setContentsMargins(0, 0, 0, 0);
    ca->addWidget(caFile, 1);
    ca->addWidget(browseCa);
    auto *form = new QFormLayout(this);
    form->addRow(enabled);
    form->addRow(QStringLiteral("Broker host:"), host);
    form->addRow(QStringLiteral("Port:"), port);
    form->addRow(QStringLiteral("Client id:"), clientId);
    form->addRow(QStringLiteral("Topic prefix:"), prefix);
    form->addRow(QStringLiteral("QoS:"), qos);
    form->addRow(tls);
    form->addRow(QStringLiteral("CA file:"), ca);
    form->addRow(QStringLiteral("User name:"), user);
    form->addRow(QStringLiteral("Password:"), passwordEdit);

    // Either box toggling reruns enable_fields, so the CA fields follow both boxes.
    connect(enabled, &QCheckBox::toggled, this, &MqttPage::enable_fields);
    connect(tls, &QCheckBox::toggled, this, &MqttPage::enable_fields);
    connect(browseCa, &QPushButton::clicked, this, [this] {
        // Starts from the current path; a cancelled file dialog returns empty text, which leaves
        // the field as it was.
        const QString file = QFileDialog::getOpenFileName(
            this, QStringLiteral("CA certificate"), caFile->text(),
            QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
        if (!file.isEmpty())
            caFile->setText(file);
    });
    // Default settings with no profile and no password.
    show_settings(MqttSettings(), QString(), QString());
}

void MqttPage::show_settings(const MqttSettings &s, const QString &profile, const QString &password)
{
    enabled->setChecked(s.enabled);
    host->setText(s.host);
    port->setValue(s.port);
    clientId->setText(s.clientId);
    // While the field is empty the placeholder shows the value that would be used for this
    // profile.
    clientId->setPlaceholderText(s.effective_client_id(profile));
    prefix->setText(s.prefix);
    prefix->setPlaceholderText(s.effective_prefix(profile));
    qos->setCurrentIndex(s.qos);
    tls->setChecked(s.tls);
    caFile->setText(s.caFile);
    user->setText(s.user);
    // The password comes from the caller, not from the settings, which carry none.
    passwordEdit->setText(password);
    // setChecked emits toggled only on a change, so the enabled states are set here explicitly in
    // case neither box changed.
    enable_fields();
}

MqttSettings MqttPage::settings() const
{
    MqttSettings s;
    s.enabled = enabled->isChecked();
    // Host, client id, prefix and CA path are trimmed; the user name is kept as typed, and the
    // password is not part of the settings.
    s.host = host->text().trimmed();
    s.port = port->value();
    s.clientId = clientId->text().trimmed();
    s.prefix = prefix->text().trimmed();
    s.qos = qos->currentIndex();
    s.tls = tls->isChecked();
    s.caFile = caFile->text().trimmed();
    s.user = user->text();
    return s;
}

QString MqttPage::password() const
{
    return passwordEdit->text();
}

QString MqttPage::refusal(QWidget **field) const
{
    // Nothing is checked while publishing is off, so stale fields never block confirming.
    if (!enabled->isChecked())
        return QString();
    if (host->text().trimmed().isEmpty()) {
        *field = host;
        return QStringLiteral("MQTT needs the broker's host.");
    }
    const QString p = prefix->text();
    // + and # are MQTT's topic wildcards, so a prefix holding either is refused.
    if (p.contains(u'+') || p.contains(u'#')) {
        *field = prefix;
        return QStringLiteral("A topic prefix may not hold + or #.");
    }
    return QString();
}

void MqttPage::enable_fields()
{
    const bool on = enabled->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{host, port, clientId, prefix, qos, tls, user,
                                                       passwordEdit})
        w->setEnabled(on);
    // The CA file and its browse button are usable only with publishing and TLS both on.
    caFile->setEnabled(on && tls->isChecked());
    browseCa->setEnabled(on && tls->isChecked());
}
