/*
 * Routes the operator's frames, raw bytes and the device-information request to the session, and
 * mirrors the session's state in the controls. "send" and "machine info" are enabled only outside
 * Waiting, Opening and ScriptHolds; Cancel and Esc are enabled only in Waiting and Opening, and
 * both call Session::cancel. Each accepted request puts a waiting message in the status bar. That
 * message is cleared by exchangeEnded or by any state other than Waiting and Opening, but only
 * while the bar still shows it.
 */
#include "app/exchange_controls.h"

#include "link/link_controller.h"
#include "link/link_settings.h"
#include "link/session.h"
#include "log/logrender.h"

#include <QAction>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

ExchangeControls::ExchangeControls(const Window &window, Session &session, QWidget *parent)
    : QObject(parent), window(window), session(session),
      cancelKey(new QShortcut(QKeySequence(Qt::Key_Escape), parent))
{
    setObjectName(QStringLiteral("exchangeControls"));
    // The shortcut is created disabled, so Esc does nothing until update sees Waiting or Opening.
    cancelKey->setEnabled(false);
    // Always in place, so that a command and its answer relayout nothing.
    window.cancel->setEnabled(false);
    connect(window.cancel, &QPushButton::clicked, this, &ExchangeControls::cancel);
    connect(cancelKey, &QShortcut::activated, this, &ExchangeControls::cancel);
    connect(&session, &Session::exchangeEnded, this, &ExchangeControls::exchange_ended);
    connect(&session, &Session::stateChanged, this, [this](const Session::Change &change) {
        // The opening message names the link, or falls back to "the link" when the name is empty.
        // In Waiting the message set by send stays up, and every other state clears it.
        if (change.state == Session::State::Opening) {
            const QString name = this->session.link().opening_name();
            show_waiting(QStringLiteral("Opening %1; Esc or Cancel stops it.")
                             .arg(name.isEmpty() ? QStringLiteral("the link") : name));
        } else if (change.state != Session::State::Waiting) {
            clear_waiting();
        }
        // update runs on every state change, so the buttons always follow the session rather than
        // the last request.
        update();
    });
}

bool ExchangeControls::send(const QString &frame)
{
    // When the session refuses, nothing is shown and the caller gets false.
    if (session.send_command(frame) != Session::Refusal::None)
        return false;
    QString shown = frame;
    // Trailing CR and LF are stripped only for display, so "R1\r\n" is shown as "R1" while the
    // frame goes out unchanged.
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    show_waiting(QStringLiteral("Waiting up to %1 s for the answer to %2; Esc or Cancel stops "
                                "waiting.")
                     .arg(timeout_text(session.link().awaited_timeout()), shown));
    return true;
}

bool ExchangeControls::send_bytes(const QByteArray &bytes)
{
    if (session.send_bytes(bytes) != Session::Refusal::None)
        return false;
    show_waiting(QStringLiteral("Waiting up to %1 s for the answer to %2; Esc or Cancel stops "
                                "waiting.")
                     .arg(timeout_text(session.link().awaited_timeout()), hex_bytes(bytes)));
    return true;
}

void ExchangeControls::device_info()
{
    if (session.device_info() == Session::Refusal::None)
        show_waiting(QStringLiteral("Waiting up to %1 s for the device information; Esc or "
                                    "Cancel stops waiting.")
                         .arg(timeout_text(session.link().awaited_timeout())));
}

void ExchangeControls::cancel()
{
    session.cancel();
}

void ExchangeControls::show_waiting(const QString &text)
{
    waitingText = text;
    window.status->showMessage(waitingText);
    update();
}

void ExchangeControls::clear_waiting()
{
    // The bar is cleared only while it still shows this text, so a message posted since then
    // stays. An empty waitingText never clears anything.
    if (!waitingText.isEmpty() && window.status->currentMessage() == waitingText)
        window.status->clearMessage();
    waitingText.clear();
}

void ExchangeControls::exchange_ended()
{
    // ended is emitted first, while the waiting text is still in the bar; the clearing and the
    // re-enabling follow.
    emit ended();
    clear_waiting();
    update();
}

void ExchangeControls::update()
{
    const Session::State state = session.state();
    const bool waiting = state == Session::State::Waiting;
    const bool opening = state == Session::State::Opening;
    // ScriptHolds keeps send off, yet Cancel and Esc are off then too, because neither Waiting nor
    // Opening holds.
    const bool free = !waiting && !opening && state != Session::State::ScriptHolds;
    window.send->setEnabled(free);
    window.machineInfo->setEnabled(free);
    window.cancel->setEnabled(waiting || opening);
    cancelKey->setEnabled(waiting || opening);
}
