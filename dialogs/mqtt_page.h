#pragma once

#include "publish/mqtt_settings.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The interface dialog's "MQTT" page: whether the profile's log goes to a
// broker, and which and how. The password is shown masked; it is never
// stored with the profile.
class MqttPage : public QWidget
{
    Q_OBJECT

public:
    explicit MqttPage(QWidget *parent = nullptr);

    void show_settings(const MqttSettings &settings, const QString &profile,
                       const QString &password);
    MqttSettings settings() const;
    QString password() const;
    // Why the fields cannot be taken, with the field to mend; empty when
    // they can.
    QString refusal(QWidget **field) const;

    QCheckBox *enabled;
    QLineEdit *host;
    QSpinBox *port;
    QLineEdit *clientId;
    QLineEdit *prefix;
    QComboBox *qos;
    QCheckBox *tls;
    QLineEdit *caFile;
    QPushButton *browseCa;
    QLineEdit *user;
    QLineEdit *passwordEdit;

private:
    void enable_fields();
};
