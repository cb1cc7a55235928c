#pragma once

#include <QObject>
#include <QString>

class LinkController;
class QAction;
class QPushButton;
class QShortcut;
class QStatusBar;
class QWidget;

// The controls of one exchange at a time: "send" and "machine info" are
// off while an answer is awaited (and while a script runs), "Cancel" and
// Esc stop the wait, and the status bar says what is awaited. The window owns it and hands it the
// frames to send.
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
    ExchangeControls(const Window &window, LinkController &link, QWidget *parent);

    // Hands the frame to the link, unless an answer is awaited.
    void send(const QString &frame);
    // Bytes that go out as they are (typed in hex), likewise.
    void send_bytes(const QByteArray &bytes);
    // The device-information request, likewise.
    void device_info();
    // Stops waiting for the pending answer.
    void cancel();
    // While a script runs the link is its own.
    void set_script_running(bool running);

signals:
    // The pending exchange has ended and its lines are in the log.
    void ended();

private:
    void show_waiting(const QString &what);
    void exchange_ended();
    void update();

    Window window;
    LinkController &link;
    QShortcut *cancelKey;
    bool scriptRunning = false;
    QString waitingText;
};
