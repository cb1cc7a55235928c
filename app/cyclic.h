#pragma once

// The two cyclic boxes of the main window: "cyclic send" repeats a
// confirmed command every five seconds; "cyclic request" listens for what
// the thermostat sends unasked, on the link's own thread.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class LinkController;
class QCheckBox;
class QComboBox;
class QLabel;

// The beat of "cyclic send": a confirmed command goes out at once and then
// every ten ticks (five seconds). Only a confirmed command repeats: the
// command box's text when the box was ticked, or a command sent with Return
// or "send" while it runs; typing into the box changes nothing that goes
// out. A beat that comes while an answer is still awaited is skipped.
class CyclicSend : public QObject
{
    Q_OBJECT

public:
    explicit CyclicSend(QObject *parent = nullptr);

    // Starts repeating `command` (its frame `frame`), the first at once.
    void start(const QString &command, const QString &frame);
    void stop();
    bool running() const { return timer.isActive(); }
    // While running: from now on this command repeats.
    void confirm(const QString &command, const QString &frame);
    const QString &command() const { return repeated; }

    // A tick is half a second; tests take a shorter one.
    void set_tick(std::chrono::milliseconds tick);

signals:
    // Time to send the repeated command's frame.
    void due(const QString &frame);
    // The repeated command changed, or repetition started or stopped.
    void commandChanged();

private:
    static constexpr int ticksPerBeat = 10;
    QTimer timer;
    QString repeated;
    QString repeatedFrame;
};

// The boxes and what they start: the two exclude each other, a tick without
// a link lets the operator choose one first, and both are unticked when the
// link closes. The window owns it and gives it what it needs of the window.
class CyclicBoxes : public QObject
{
    Q_OBJECT

public:
    struct Window {
        QCheckBox *send;
        QCheckBox *request;
        // The command box, whose text is confirmed and whose tooltip names
        // the repeated command, and the label beside it that does too.
        QComboBox *command;
        QLabel *repeats;
        // Runs the interface dialog so that a link may open.
        std::function<void()> chooseLink;
        // The frame of a command, or none when the selected command set
        // refuses it (the window has then said why).
        std::function<std::optional<QString>(const QString &command)> frameFor;
        // Sends a frame unless an answer is awaited or a script runs.
        std::function<void(const QString &frame)> send_frame;
    };
    CyclicBoxes(const Window &window, LinkController &link, QObject *parent);

    // The operator clicked a box.
    void send_clicked();
    void request_clicked();
    // Both unticked and enabled.
    void uncheck();
    // The link has closed: no loop runs without it.
    void link_closed(bool scriptRunning);
    // A command sent while cyclic send runs is the one it repeats from now.
    void confirm(const QString &command, const QString &frame);
    // While a script runs the boxes are disabled.
    void set_enabled(bool enabled);
    // Ends the beat (the window is closing).
    void stop();

private:
    // Ticks a box: opens a link first where none is open; false when none
    // could be opened.
    bool start(QCheckBox *box, QCheckBox *other);
    void show_command();

    Window window;
    LinkController &link;
    CyclicSend *beat;
};
