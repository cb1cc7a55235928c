#pragma once

// What sends or listens on its own, again and again, while the link it was
// started on stays: cyclic send, cyclic request and the favourites' beats.
// Each is a Repeat, which asks the session for every beat; the session
// stops all of them whenever the line closes or goes elsewhere, so a new
// kind of repeat is one class derived from Repeat and has nothing of its
// own to remember about the link.

#include "link/session.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

class Repeat : public QObject
{
    Q_OBJECT

public:
    Repeat(Session &session, QObject *parent = nullptr);
    ~Repeat() override;

    // Runs on the link it was started on.
    bool running() const { return phase == Phase::Running; }
    // Waits for the link that opens now; runs once it has opened.
    bool armed() const { return phase == Phase::Armed; }
    // The operator stops it (or its last beat is taken away).
    void stop();

signals:
    // Started, or stopped by anyone: the operator, or the session because
    // the line closed or went elsewhere.
    void runningChanged(bool running);

protected:
    // Asks to run: at once while a link is open, or (waitForOpening) once
    // the link that opens now has opened. False, and nothing runs, when the
    // session has no link for it.
    bool request_start(bool waitForOpening);
    // One beat: the session sends the frame when its rules let it.
    Session::Refusal send_beat(const QString &frame);
    // Listening on or off, for a repeat that listens.
    bool set_listening(bool on);

    // It begins to run: start the beat. It stops: end it. Called once each.
    virtual void on_start() = 0;
    virtual void on_stop() = 0;

private:
    friend class Session;
    enum class Phase { Stopped, Armed, Running };
    // By the session: the link it waited for has opened, or the line
    // changed.
    void begin();
    void halt();

    // The session it asks; none once the session has gone first (a window's
    // parts may outlive its session by a moment as the window goes).
    Session *session;
    Phase phase = Phase::Stopped;
    quint64 startedOn = 0;
};

// Cyclic send: a confirmed command goes out at once and then every ten ticks
// (five seconds). Only a confirmed command repeats: the command box's text
// when the box was ticked, or a command sent with Return or "send" while it
// runs; typing into the box changes nothing that goes out. A beat that comes
// while an answer is still awaited is skipped.
class CyclicSend : public Repeat
{
    Q_OBJECT

public:
    CyclicSend(Session &session, QObject *parent = nullptr);

    // Starts repeating `command` (its frame `frame`), the first at once, or
    // once the link that opens now has opened; false without a link.
    bool start(const QString &command, const QString &frame);
    // While running: from now on this command repeats.
    void confirm(const QString &command, const QString &frame);
    const QString &command() const { return repeated; }

    // A tick is half a second; tests take a shorter one.
    void set_tick(std::chrono::milliseconds tick);

signals:
    // The repeated command changed, or repetition started or stopped.
    void commandChanged();

private:
    void on_start() override;
    void on_stop() override;
    void beat();

    static constexpr int ticksPerBeat = 10;
    QTimer timer;
    QString repeated;
    QString repeatedFrame;
};

// Cyclic request: listening for what the thermostat sends unasked, on the
// link's own thread, while the link it was started on stays.
class CyclicRequest : public Repeat
{
    Q_OBJECT

public:
    CyclicRequest(Session &session, QObject *parent = nullptr);
    // Listens now, or once the link that opens now has opened.
    bool start();

private:
    void on_start() override;
    void on_stop() override;
};

// The beats of the favourites that repeat, each on its own interval. A
// timer ticks (a tenth of a second; tests take their own clock and call
// beat()), and each tick sends what is due. The frame of each is fixed
// when it starts, completed under the command set it was saved under.
class FavouriteRepeats : public Repeat
{
    Q_OBJECT

public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;
    static constexpr qint64 shortestInterval = 500;
    static constexpr qint64 longestInterval = qint64(24) * 3600 * 1000;

    FavouriteRepeats(Session &session, QObject *parent = nullptr);

    // Repeats `frame` under `key` every `interval` ms, the first at once;
    // false when no link is open.
    bool start(const QString &key, const QString &frame, qint64 interval);
    void stop(const QString &key);
    void stop_all();
    bool repeating(const QString &key) const;
    // A new interval, in force at once: the next beat is due an interval
    // after the last one (at the next tick when that has passed).
    void set_interval(const QString &key, qint64 interval);

    // One tick: each favourite that is due is sent, or its beat skipped
    // while an answer is awaited.
    void beat();
    void set_clock(Clock clock);

signals:
    // A favourite started or stopped repeating.
    void changed();

private:
    void on_start() override;
    void on_stop() override;

    struct Beat {
        QString key;
        QString frame;
        qint64 interval;
        qint64 last;
        qint64 due;
    };
    Clock clock;
    QTimer timer;
    std::vector<Beat> beats;
};
