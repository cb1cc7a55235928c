#include "link/session.h"

#include "link/link_controller.h"
#include "link/repeats.h"
#include "log/commlog.h"
#include "log/messages.h"

#include <algorithm>

namespace
{
// The wall-clock time as the log stamps its entries, without asking the
// zone on every call (which would reset the C library's zone state while
// the link thread reads it).
QDateTime wall_now()
{
    const WallTime now = CommLog::systemWallTime();
    return QDateTime::fromMSecsSinceEpoch(now.msecs, Qt::OffsetFromUTC, now.offsetSeconds);
}

// Between the program's name, the profile and the line in the title.
const QString titleDash = QStringLiteral(" \u2014 ");

// While the session itself changes the line, what the link tells on the
// way (a closed link, a listener off) is no state of its own: the change
// is told once, with its cause, when it is done.
class Quiet
{
public:
    explicit Quiet(bool &flag) : flag(flag), was(flag) { flag = true; }
    ~Quiet() { flag = was; }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

private:
    bool &flag;
    bool was;
};
} // namespace

Session::Session(QObject *parent)
    : QObject(parent), commLog(std::make_unique<CommLog>()),
      controller(std::make_unique<LinkController>(*commLog)), clock(&wall_now)
{
    qRegisterMetaType<Session::Change>();
    current.at = clock();
    current.cause = QStringLiteral("started");
    connect(controller.get(), &LinkController::logWritten, this, &Session::logWritten);
    connect(controller.get(), &LinkController::exchangeEnded, this, &Session::on_exchange_ended);
    connect(controller.get(), &LinkController::openEnded, this, &Session::on_open_ended);
    connect(controller.get(), &LinkController::lineLost, this, &Session::on_line_lost);
    connect(controller.get(), &LinkController::lineReopened, this, &Session::on_line_reopened);
    connect(controller.get(), &LinkController::profileChanged, this, &Session::tell_title);
    shownTitle = title();
}

Session::~Session()
{
    stopping = true;
    // The repeats may outlive the session by a moment, but never send
    // without it.
    const Quiet quiet(changingLine);
    const std::vector<Repeat *> all = repeats;
    for (Repeat *repeat : all)
        repeat->halt();
    for (Repeat *repeat : repeats)
        repeat->session = nullptr;
    repeats.clear();
    controller->shut_down();
}

void Session::set_clock(Clock next)
{
    clock = std::move(next);
}

// --- what the window shows -------------------------------------------------------

Session::Holder Session::holder() const
{
    if (scriptHolds)
        return Holder::Script;
    return controller->busy() ? exchangeHolder : Holder::Nobody;
}

bool Session::connected() const
{
    return current.state == State::Open || current.state == State::Waiting ||
           current.state == State::Listening;
}

QString Session::state_name(State state)
{
    switch (state) {
    case State::Closed:
        return QStringLiteral("not connected");
    case State::Opening:
        return QStringLiteral("opening");
    case State::Open:
        return QStringLiteral("connected");
    case State::Waiting:
        return QStringLiteral("waiting for the answer");
    case State::Listening:
        return QStringLiteral("listening");
    case State::ScriptHolds:
        return QStringLiteral("script holds the line");
    case State::Lost:
        return QStringLiteral("line lost");
    }
    return {};
}

QString Session::state_text() const
{
    if (current.state == State::Lost)
        return QStringLiteral("line lost at %1")
            .arg(current.at.toString(QStringLiteral("HH:mm:ss")));
    if (current.state == State::Opening) {
        const QString name = controller->opening_name();
        return name.isEmpty() ? state_name(current.state) : QStringLiteral("opening %1").arg(name);
    }
    return state_name(current.state);
}

QString Session::line_name() const
{
    return connected() ? controller->line_name() : QString();
}

QString Session::profile() const
{
    return controller->profile();
}

QString Session::title() const
{
    QString text = QStringLiteral("Vandrel") + titleDash + profile();
    const QString line = line_name();
    if (!line.isEmpty())
        text += titleDash + line;
    return text;
}

void Session::tell_title()
{
    const QString now = title();
    if (now == shownTitle)
        return;
    shownTitle = now;
    emit titleChanged(now);
}

// --- the state -------------------------------------------------------------------

Session::State Session::derived() const
{
    if (scriptHolds)
        return State::ScriptHolds;
    if (opening)
        return State::Opening;
    if (controller->busy())
        return State::Waiting;
    if (lost)
        return State::Lost;
    if (!linkOpen)
        return State::Closed;
    return controller->listening() ? State::Listening : State::Open;
}

void Session::update(const QString &cause, const QDateTime &at)
{
    if (changingLine)
        return;
    const State next = derived();
    if (next != current.state) {
        const bool toLost = next == State::Lost;
        current.state = next;
        current.at = toLost ? lostAt : at.isValid() ? at : clock();
        current.cause = toLost ? lostCause : cause;
        emit stateChanged(current);
    }
    tell_title();
}

void Session::line_changed()
{
    // Whatever repeats belongs to the link that was: it stops, every kind
    // alike, and a beat it still has finds the count moved on.
    ++linkEpoch;
    const Quiet quiet(changingLine);
    const std::vector<Repeat *> all = repeats;
    for (Repeat *repeat : all) {
        if (std::find(repeats.begin(), repeats.end(), repeat) != repeats.end())
            repeat->halt();
    }
}

void Session::attach(Repeat *repeat)
{
    repeats.push_back(repeat);
}

void Session::detach(Repeat *repeat)
{
    repeats.erase(std::remove(repeats.begin(), repeats.end(), repeat), repeats.end());
}

// --- opening and closing -----------------------------------------------------------

void Session::connect_action()
{
    const QString cause = QStringLiteral("connect action");
    if (scriptHolds)
        return;
    if (opening || connected()) {
        close(cause);
        return;
    }
    // Closed or lost: a link opens with the profile's stored settings.
    line_changed();
    lost = false;
    linkOpen = false;
    {
        const Quiet quiet(changingLine);
        opening = controller->connect_stored();
    }
    if (!opening)
        emit openProblem(controller->open_problem());
    update(cause);
}

void Session::open_chosen(const LinkSettings &chosen, const QString &profile)
{
    const QString cause = QStringLiteral("interface dialog");
    if (scriptHolds)
        return;
    // The link in use closes first; its end is in the log.
    if (opening || connected())
        close(cause);
    line_changed();
    lost = false;
    linkOpen = false;
    {
        const Quiet quiet(changingLine);
        opening = controller->open_chosen(chosen, profile);
    }
    if (!opening)
        emit openProblem(controller->open_problem());
    update(cause);
}

void Session::close(const QString &cause)
{
    line_changed();
    const bool wasOpening = opening;
    const bool hadLine = linkOpen || lost;
    opening = false;
    linkOpen = false;
    lost = false;
    {
        const Quiet quiet(changingLine);
        if (wasOpening)
            controller->cancel_open();
        else if (hadLine)
            // "port closed" only when the line was open.
            controller->disconnect_link();
    }
    update(cause);
}

void Session::cancel()
{
    if (opening) {
        close(QStringLiteral("opening cancelled"));
        return;
    }
    // The thread says in the log that the operator stopped waiting.
    if (controller->busy())
        controller->cancel();
}

void Session::shut_down()
{
    if (stopping)
        return;
    stopping = true;
    const QString cause = QStringLiteral("window closing");
    close(cause);
    controller->shut_down();
    scriptHolds = false;
    update(cause);
}

void Session::on_open_ended(bool opened)
{
    if (!opening)
        return;
    opening = false;
    linkOpen = opened;
    emit openProblem(controller->open_problem());
    update(opened ? QStringLiteral("opened") : QStringLiteral("opening failed"));
    // The repeats that waited for this link run now, or never.
    const std::vector<Repeat *> all = repeats;
    for (Repeat *repeat : all) {
        if (!repeat->armed() || std::find(repeats.begin(), repeats.end(), repeat) == repeats.end())
            continue;
        if (connected())
            repeat->begin();
        else
            repeat->halt();
    }
}

void Session::on_line_lost(const QString &cause, bool reopens, const QDateTime &at)
{
    // A loss told after the window closed or changed the link itself is
    // old news.
    if (scriptHolds || opening || !(linkOpen || lost))
        return;
    // A lost link that could not be opened again is lost for good; it was
    // told already.
    const bool toldAlready = lost;
    linkOpen = false;
    lost = true;
    lostReopens = reopens;
    if (toldAlready)
        return;
    lostCause = cause;
    lostAt = at.isValid() ? at : clock();
    line_changed();
    update(cause);
}

void Session::on_line_reopened()
{
    if (!lost)
        return;
    lost = false;
    linkOpen = true;
    update(QStringLiteral("opened again by the next command"));
}

void Session::on_exchange_ended()
{
    exchangeHolder = Holder::Nobody;
    update(QStringLiteral("the exchange ended"));
    emit exchangeEnded();
}

// --- the line ------------------------------------------------------------------------

Session::Refusal Session::may_send(Holder who, const Repeat *repeat) const
{
    if (scriptHolds)
        return Refusal::ScriptHolds;
    if (opening)
        return Refusal::Opening;
    if (controller->busy())
        return Refusal::Busy;
    if (who == Holder::Repeat) {
        if (!repeat || !repeat->running() || repeat->startedOn != linkEpoch)
            return Refusal::OtherLink;
        return connected() ? Refusal::None : Refusal::NoLink;
    }
    if (linkOpen)
        return Refusal::None;
    // A TCP connection lost while idle opens again with the next command.
    return lost && lostReopens ? Refusal::None : Refusal::NoLink;
}

Session::Refusal Session::send_command(const QString &frame)
{
    return send_operator([&] { return controller->exchange(frame); });
}

Session::Refusal Session::send_bytes(const QByteArray &bytes)
{
    return send_operator([&] { return controller->exchange_bytes(bytes); });
}

Session::Refusal Session::send_operator(const std::function<bool()> &start)
{
    const Refusal refusal = may_send(Holder::Operator);
    if (refusal == Refusal::NoLink) {
        commLog->append_text(QString::fromLatin1(messages::NO_PORT.text));
        emit logWritten();
    }
    if (refusal != Refusal::None)
        return refusal;
    if (!start())
        return Refusal::Busy;
    exchangeHolder = Holder::Operator;
    update(QStringLiteral("command sent"));
    return Refusal::None;
}

Session::Refusal Session::device_info()
{
    const Refusal refusal = may_send(Holder::Operator);
    if (refusal == Refusal::NoLink) {
        commLog->append_text(QString::fromLatin1(messages::NO_PORT.text));
        emit logWritten();
    }
    if (refusal != Refusal::None)
        return refusal;
    if (!controller->device_info())
        return Refusal::Busy;
    exchangeHolder = Holder::Operator;
    update(QStringLiteral("device information asked"));
    return Refusal::None;
}

Session::Refusal Session::send_for(Repeat &repeat, const QString &frame)
{
    const Refusal refusal = may_send(Holder::Repeat, &repeat);
    if (refusal != Refusal::None)
        return refusal;
    // The link thread may have found the line gone before the session
    // heard: a repeat's beat never opens it again.
    if (!controller->exchange(frame, false))
        return Refusal::Busy;
    exchangeHolder = Holder::Repeat;
    update(QStringLiteral("a repeat sent"));
    return Refusal::None;
}

bool Session::listen(Repeat &repeat, bool on)
{
    if (on && (!repeat.running() || repeat.startedOn != linkEpoch || !connected()))
        return false;
    controller->set_listening(on);
    update(on ? QStringLiteral("listening on") : QStringLiteral("listening off"));
    return true;
}

// --- a script ----------------------------------------------------------------------------

void Session::script_starting(const QString &cause)
{
    if (connected() || opening || lost)
        close(cause);
    line_changed();
    lost = false;
    linkOpen = false;
    scriptHolds = true;
    update(cause);
}

void Session::script_ended()
{
    if (!scriptHolds)
        return;
    scriptHolds = false;
    update(QStringLiteral("the script ended"));
}
