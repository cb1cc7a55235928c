/*
 * Repeat keeps one phase, Stopped, Armed or Running, and only begin() and halt() move it, calling
 * a derived class's on_start() or on_stop() at most once per run. request_start() decides from the
 * session's state whether to begin now, arm, or refuse; the session, as a friend, later calls
 * begin() or halt(). CyclicSend drives its beats with its own QTimer, CyclicRequest only turns
 * listening on and off, and FavouriteRepeats keeps a list of beats with due times that a 100 ms
 * timer checks.
 */
#include "link/repeats.h"

#include <QStringList>

#include <algorithm>

// --- any repeat ----------------------------------------------------------------

Repeat::Repeat(Session &owner, QObject *parent) : QObject(parent), session(&owner)
{
    session->attach(this);
}

Repeat::~Repeat()
{
    // The pointer is tested because the session may be gone first; only a live session is told to
    // forget this repeat.
    if (session)
        session->detach(this);
}

bool Repeat::request_start(bool waitForOpening)
{
    // Already armed or running counts as started, so a second request changes nothing.
    if (phase != Phase::Stopped)
        return true;
    if (!session)
        return false;
    if (session->state() == Session::State::Opening) {
        if (!waitForOpening)
            return false;
        phase = Phase::Armed;
        return true;
    }
    // Only a link that is open now; a lost link is no link for a repeat.
    if (!session->connected() || session->script_holds())
        return false;
    begin();
    // begin() sets Running before on_start(), so the result reports the phase as on_start() left
    // it.
    return phase == Phase::Running;
}

void Repeat::begin()
{
    if (phase == Phase::Running)
        return;
    phase = Phase::Running;
    startedOn = session ? session->epoch() : 0;
    emit runningChanged(true);
    on_start();
}

void Repeat::halt()
{
    if (phase == Phase::Stopped)
        return;
    // An armed repeat never ran on_start(), so it skips on_stop() but still reports that it is not
    // running.
    const bool wasRunning = phase == Phase::Running;
    phase = Phase::Stopped;
    if (wasRunning)
        on_stop();
    emit runningChanged(false);
}

void Repeat::stop()
{
    halt();
}

Session::Refusal Repeat::send_beat(const QString &frame)
{
    return session ? session->send_for(*this, frame) : Session::Refusal::NoLink;
}

bool Repeat::set_listening(bool on)
{
    return session && session->listen(*this, on);
}

// --- cyclic send ---------------------------------------------------------------

CyclicSend::CyclicSend(Session &session, QObject *parent) : Repeat(session, parent)
{
    setObjectName(QStringLiteral("cyclicSend"));
    // 10 ticks of 500 ms make a beat every 5000 ms until set_tick() changes the tick.
    timer.setInterval(ticksPerBeat * 500);
    connect(&timer, &QTimer::timeout, this, &CyclicSend::beat);
}

bool CyclicSend::start(const QString &command, const QString &frame)
{
    // The frame is stored before request_start() because begin() calls on_start(), which sends it
    // at once; a refusal clears it again, while an armed start keeps it for when the link opens.
    repeated = command;
    repeatedFrame = frame;
    if (request_start(true)) {
        emit commandChanged();
        return true;
    }
    repeated.clear();
    repeatedFrame.clear();
    return false;
}

void CyclicSend::on_start()
{
    timer.start();
    emit commandChanged();
    // The first beat goes out now; the timer gives the later ones.
    beat();
}

void CyclicSend::on_stop()
{
    timer.stop();
    repeated.clear();
    repeatedFrame.clear();
    emit commandChanged();
}

void CyclicSend::beat()
{
    // A beat while an answer is awaited is skipped, not kept for later.
    send_beat(repeatedFrame);
}

void CyclicSend::confirm(const QString &command, const QString &frame)
{
    if (!running())
        return;
    repeated = command;
    repeatedFrame = frame;
    emit commandChanged();
}

void CyclicSend::set_tick(std::chrono::milliseconds tick)
{
    timer.setInterval(int(ticksPerBeat * tick.count()));
}

// --- cyclic request ------------------------------------------------------------

CyclicRequest::CyclicRequest(Session &session, QObject *parent) : Repeat(session, parent)
{
    setObjectName(QStringLiteral("cyclicRequest"));
}

bool CyclicRequest::start()
{
    return request_start(true);
}

void CyclicRequest::on_start()
{
    set_listening(true);
}

void CyclicRequest::on_stop()
{
    set_listening(false);
}

// --- the favourites' beats -----------------------------------------------------

FavouriteRepeats::FavouriteRepeats(Session &session, QObject *parent) : Repeat(session, parent)
{
    setObjectName(QStringLiteral("favouriteRepeats"));
    clock = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    // Fine enough for the shortest interval, and idle while nothing repeats.
    timer.setInterval(100);
    connect(&timer, &QTimer::timeout, this, &FavouriteRepeats::beat);
}

bool FavouriteRepeats::start(const QString &key, const QString &frame, qint64 interval)
{
    // Stopping the key first keeps each key in the list at most once; if it was the only beat this
    // halts the repeat, which request_start() then starts again.
    stop(key);
    // A favourite starts only on a link that is open now.
    if (!request_start(false))
        return false;
    // The interval is held between 500 ms and 24 hours: a request for 100 ms repeats every 500 ms.
    interval = std::clamp(interval, shortestInterval, longestInterval);
    const qint64 now = clock();
    beats.push_back({key, frame, interval, now, now + interval});
    send_beat(frame);
    if (!timer.isActive())
        timer.start();
    emit changed();
    return true;
}

void FavouriteRepeats::stop(const QString &key)
{
    const auto gone =
        std::remove_if(beats.begin(), beats.end(), [&key](const Beat &b) { return b.key == key; });
    if (gone == beats.end())
        return;
    beats.erase(gone, beats.end());
    // Removing the last beat halts the whole repeat; on_stop() then finds the list empty and emits
    // nothing itself.
    if (beats.empty())
        Repeat::stop();
    emit changed();
}

void FavouriteRepeats::stop_all()
{
    Repeat::stop();
}

void FavouriteRepeats::on_start() {}

void FavouriteRepeats::on_stop()
{
    timer.stop();
    if (beats.empty())
        return;
    beats.clear();
    emit changed();
}

bool FavouriteRepeats::repeating(const QString &key) const
{
    return std::any_of(beats.begin(), beats.end(), [&key](const Beat &b) { return b.key == key; });
}

void FavouriteRepeats::set_interval(const QString &key, qint64 interval)
{
    interval = std::clamp(interval, shortestInterval, longestInterval);
    for (Beat &b : beats) {
        if (b.key != key)
            continue;
        b.interval = interval;
        // The due time is counted from the last send; if that is already past, the next tick sends
        // it.
        b.due = b.last + interval;
    }
}

void FavouriteRepeats::beat()
{
    if (beats.empty())
        return;
    const qint64 now = clock();
    QStringList due;
    for (Beat &b : beats) {
        if (now < b.due)
            continue;
        // The next beat after now: beats missed (a sleeping computer, a
        // long exchange) are not made up in a burst.
        b.due += ((now - b.due) / b.interval + 1) * b.interval;
        b.last = now;
        due.append(b.frame);
    }
    // One command at a time: a beat that finds an answer awaited, also one
    // sent for another favourite at this tick, is skipped.
    for (const QString &frame : due) {
        // Frames refused are passed over for the next one; each skipped beat's due time has
        // already moved on, so it waits a full interval.
        if (send_beat(frame) == Session::Refusal::None)
            break;
    }
}

void FavouriteRepeats::set_clock(Clock next)
{
    clock = std::move(next);
}
