#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// The beat of "cyclic send": a confirmed command goes out at once and then
// every ten ticks (five seconds). Only a confirmed command repeats: the
// command box's text when the box was ticked, or a command sent with Return
// or "send" while it runs; typing into the box changes nothing that goes
// out. A beat that comes while an answer is still awaited is skipped by
// the window.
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
