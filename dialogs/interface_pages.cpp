#include "dialogs/interface_pages.h"

#include "dialogs/interface.h"
#include "link/resolve.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

void SerialPage::prefill(const StoredLinkTexts &stored)
{
    int index = ports->findText(stored.port, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        ports->addItem(stored.port);
        index = ports->count() - 1;
    }
    ports->setCurrentIndex(index);

    bool isNumber = false;
    const int baud = stored.param.trimmed().toInt(&isNumber);
    if (!isNumber)
        return;
    const QList<QRadioButton *> buttons = bauds->findChildren<QRadioButton *>();
    for (QRadioButton *button : buttons) {
        if (button->text().toInt() == baud) {
            button->setChecked(true);
            return;
        }
    }
}

QString SerialPage::checked_baud() const
{
    const QList<QRadioButton *> buttons = bauds->findChildren<QRadioButton *>();
    for (QRadioButton *button : buttons) {
        if (button->isChecked())
            return button->text();
    }
    return {};
}

TransportSettings SerialPage::chosen() const
{
    SerialSettings settings;
    settings.device = ports->currentText();
    settings.baudRate = checked_baud().toInt();
    return settings;
}

void TcpPage::prefill(const StoredLinkTexts &stored)
{
    host->setText(stored.dhcp.isEmpty() ? stored.port : stored.dhcp);
    port->setText(stored.param);
}

TransportSettings TcpPage::chosen() const
{
    TcpSettings settings;
    const QString typed = host->text();
    QString address;
    if (parse_dotted_host(typed, &address)) {
        settings.address = address;
    } else {
        const QString resolved = resolve_ipv4(typed);
        settings.address = resolved.isEmpty() ? TcpSettings::noAddress : resolved;
        settings.hostName = typed;
    }
    const QString portText = parse_port_text(port->text());
    settings.port = portText.isEmpty() ? TcpSettings::noPort : portText.toInt();
    return settings;
}
