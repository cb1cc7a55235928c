#pragma once

#include <QObject>
#include <QString>

class QAction;
class QPushButton;
class QShortcut;
class QStatusBar;
class QWidget;
class Session;

// The controls of one exchange at a time: "send" and "machine info" are
// off while an answer is awaited, while a link opens and while a script
// holds the line; "Cancel" and Esc stop the wait or the opening, and the
// status bar says what is awaited. The window owns it and hands it the
// frames to send; the session decides whether they go.
class ExchangeControls : public QObject
{
    Q_OBJECT

public:
    struct Window {
        QPushButton *send;
        QPushButton *cancel;
        QAction *machineInfo;
        QStatusBar *status;
    };
    ExchangeControls(const Window &window, Session &session, QWidget *parent);

    // Hands the operator's frame to the session: true when it went to the
    // link (an answer is awaited now).
    bool send(const QString &frame);
    // Bytes that go out as they are (typed in hex), likewise.
    bool send_bytes(const QByteArray &bytes);
    // The device-information request, likewise.
    void device_info();
    // Stops waiting for the pending answer, or stops an opening.
    void cancel();

signals:
    // The pending exchange has ended and its lines are in the log.
    void ended();

private:
    void show_waiting(const QString &text);
    void clear_waiting();
    void exchange_ended();
    void update();

    Window window;
    Session &session;
    QShortcut *cancelKey;
    QString waitingText;
};
