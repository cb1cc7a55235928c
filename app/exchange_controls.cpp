#include "app/exchange_controls.h"

#include "link/link_controller.h"
#include "link/link_settings.h"
#include "log/logrender.h"

#include <QAction>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

ExchangeControls::ExchangeControls(const Window &window, LinkController &link, QWidget *parent)
    : QObject(parent), window(window), link(link),
      cancelKey(new QShortcut(QKeySequence(Qt::Key_Escape), parent))
{
    setObjectName(QStringLiteral("exchangeControls"));
    cancelKey->setEnabled(false);
    // Always in place, so that a command and its answer relayout nothing.
    window.cancel->setEnabled(false);
    connect(window.cancel, &QPushButton::clicked, this, &ExchangeControls::cancel);
    connect(cancelKey, &QShortcut::activated, this, &ExchangeControls::cancel);
    connect(&link, &LinkController::exchangeEnded, this, &ExchangeControls::exchange_ended);
}

void ExchangeControls::send(const QString &frame)
{
    if (scriptRunning || !link.exchange(frame))
        return;
    QString shown = frame;
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    show_waiting(QStringLiteral("the answer to %1").arg(shown));
}

void ExchangeControls::send_bytes(const QByteArray &bytes)
{
    if (scriptRunning || !link.exchange_bytes(bytes))
        return;
    show_waiting(QStringLiteral("the answer to %1").arg(hex_bytes(bytes)));
}

void ExchangeControls::device_info()
{
    if (link.device_info())
        show_waiting(QStringLiteral("the device information"));
}

void ExchangeControls::cancel()
{
    link.cancel();
}

void ExchangeControls::set_script_running(bool running)
{
    scriptRunning = running;
    update();
}

void ExchangeControls::show_waiting(const QString &what)
{
    waitingText = QStringLiteral("Waiting up to %1 s for %2; Esc or Cancel stops waiting.")
                      .arg(timeout_text(link.awaited_timeout()), what);
    window.status->showMessage(waitingText);
    update();
}

void ExchangeControls::exchange_ended()
{
    emit ended();
    if (!waitingText.isEmpty() && window.status->currentMessage() == waitingText)
        window.status->clearMessage();
    waitingText.clear();
    update();
}

void ExchangeControls::update()
{
    const bool waiting = link.busy();
    window.send->setEnabled(!scriptRunning && !waiting);
    window.machineInfo->setEnabled(!scriptRunning && !waiting);
    window.cancel->setEnabled(waiting);
    cancelKey->setEnabled(waiting);
}
