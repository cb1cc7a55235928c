#include "link/link_controller.h"

#include "link/com.h"
#include "link/link_thread.h"
#include "log/commlog.h"
#include "log/messages.h"
#include "protocol/command_set.h"
#include "protocol/frames.h"

#include <chrono>
#include <future>

namespace
{
// Closing never waits on the line (every wait of the link thread ends at
// once for it); this bound only keeps a fault from holding the window.
constexpr int closeWaitMs = 5000;
} // namespace

// The link thread tells the controller through its signals, which are
// queued to the controller's thread.
class LinkController::ThreadOwner : public LinkThread::Owner
{
public:
    explicit ThreadOwner(LinkController &controller) : controller(controller) {}
    std::atomic<bool> &open_flag() override { return controller.portIsOpen; }
    void changed() override { emit controller.linkChanged(); }
    void logged() override { emit controller.linkLogged(QPrivateSignal()); }
    void ended() override { emit controller.linkEnded(QPrivateSignal()); }
    void opened(unsigned id, bool ok, const QString &problem, const LinkSettings &with) override
    {
        emit controller.linkOpened(id, ok, problem, with, QPrivateSignal());
    }
    void lost(const QString &cause, bool reopens, const QDateTime &at) override
    {
        emit controller.lineLost(cause, reopens, at);
    }
    void reopened() override { emit controller.lineReopened(); }
    std::unique_ptr<Transport> transport_for(const LinkSettings &with) override
    {
        return controller.make_transport(with);
    }
    void lines_changed(const std::optional<oslink::ModemLines> &lines) override
    {
        QMetaObject::invokeMethod(&controller, [c = &controller, lines] {
            c->lines = lines;
            emit c->modemLinesChanged();
        });
    }

private:
    LinkController &controller;
};

LinkController::LinkController(CommLog &log, QObject *parent)
    : QObject(parent), log(log), profileName(LinkStore().last_profile()),
      owner(std::make_unique<ThreadOwner>(*this)), thread(std::make_unique<LinkThread>(log, *owner))
{
    qRegisterMetaType<LinkSettings>();
    // Emitted on the link thread, delivered here.
    connect(this, &LinkController::linkLogged, this, &LinkController::on_link_logged,
            Qt::QueuedConnection);
    connect(this, &LinkController::linkOpened, this, &LinkController::on_link_opened,
            Qt::QueuedConnection);
    connect(this, &LinkController::linkEnded, this, &LinkController::on_link_ended,
            Qt::QueuedConnection);
}

LinkController::~LinkController()
{
    shut_down();
}

// --- settings and state ------------------------------------------------------

bool LinkController::set_profile(const QString &name)
{
    if (!LinkStore::valid_profile_name(name))
        return false;
    const bool changed = name != profileName;
    profileName = name;
    if (changed)
        emit profileChanged();
    return true;
}

void LinkController::get_settings()
{
    LinkStore().load(profileName, settings);
}

void LinkController::set_settings(const LinkSettings &chosen)
{
    LinkStore().store(profileName, chosen);
}

void LinkController::set_transport_factory(TransportFactory factory)
{
    transportFactory = std::move(factory);
}

std::unique_ptr<Transport> LinkController::make_transport(const LinkSettings &with) const
{
    return transportFactory ? transportFactory(with) : with.make_transport();
}

bool LinkController::line_open() const
{
    return thread && thread->line_open();
}

qsizetype LinkController::held_bytes() const
{
    return thread ? thread->held_bytes() : 0;
}

void LinkController::write_message(const Message &message, const QStringList &arguments)
{
    log.append_text(message.fill(arguments));
    emit logWritten();
}

void LinkController::on_link_logged()
{
    if (!thread)
        return;
    // Taken in before the log is read: whatever is logged from now on
    // brings a notice of its own (the link thread paces them a frame
    // apart).
    thread->notice_delivered();
    emit logWritten();
}

void LinkController::set_notice_interval(std::chrono::milliseconds interval)
{
    if (thread)
        thread->set_notice_interval(interval);
}

void LinkController::on_link_ended()
{
    pending = false;
    pendingFrame.clear();
    emit exchangeEnded();
}

// --- opening and closing -----------------------------------------------------

void LinkController::open_on_link(const LinkSettings &with, const Message *missing,
                                  const Message *lookupFailed)
{
    LinkThread::Request request;
    request.kind = LinkThread::Request::Kind::Open;
    request.with = with;
    request.arguments = with.message_arguments();
    request.missing = missing;
    request.lookupFailed = lookupFailed;
    // Numbers tell openings apart: one that was stopped tells nothing.
    if (++lastOpeningId == 0)
        ++lastOpeningId;
    request.id = openingId = lastOpeningId;
    openingName = with.line_name();
    thread->post(std::move(request));
}

void LinkController::on_link_opened(unsigned id, bool ok, const QString &problem,
                                    const LinkSettings &with)
{
    if (id != openingId)
        return;
    openingId = 0;
    openProblem = problem;
    if (ok) {
        openedTimeout = with.timeout;
        openedName = with.line_name();
        if (storeInto) {
            if (!storeInto->isEmpty())
                set_profile(*storeInto);
            // What opened is kept, with the address the host name had.
            set_settings(with);
        }
    }
    storeInto.reset();
    // The link thread's own notice may come later; the state shows now.
    emit linkChanged();
    emit openEnded(ok);
}

static void wait_for_close(LinkThread &thread, bool markClosed, const Message *message,
                           bool onlyIfOpen = false, bool stopsOpening = false)
{
    LinkThread::Request request;
    request.kind = LinkThread::Request::Kind::Close;
    request.markClosed = markClosed;
    request.message = message;
    request.messageOnlyIfOpen = onlyIfOpen;
    request.stopsOpening = stopsOpening;
    request.done = std::make_shared<std::promise<QString>>();
    std::future<QString> done = request.done->get_future();
    thread.post(std::move(request));
    done.wait_for(std::chrono::milliseconds(closeWaitMs));
}

LinkController::Toggle LinkController::toggle_link()
{
    openProblem.clear();
    // Closing needs no settings: no host name is looked up on the way out,
    // so a slow name service never holds a disconnect.
    if (opening()) {
        cancel_open();
        return Toggle::Closed;
    }
    if (portIsOpen && thread) {
        disconnect_link();
        return Toggle::Closed;
    }
    if (!thread)
        return Toggle::Failed;
    return connect_stored() ? Toggle::Opening : Toggle::NoData;
}

bool LinkController::connect_stored()
{
    openProblem.clear();
    if (!thread)
        return false;
    get_settings();
    if (!settings.may_open()) {
        write_message(messages::NO_DATA);
        portIsOpen = false;
        emit linkChanged();
        return false;
    }
    storeInto.reset();
    // A typed host name is looked up again on every connect, on the link
    // thread; when it does not resolve, the stored address is tried.
    open_on_link(settings, &messages::NO_DATA, &messages::TEMPORARY_FAIL);
    return true;
}

bool LinkController::open_chosen(const LinkSettings &chosen, const QString &profile)
{
    openProblem.clear();
    lastAttempt = Attempt{chosen, profile.isEmpty() ? profileName : profile};
    if (!thread)
        return false;
    if (!chosen.may_open()) {
        write_message(messages::NOT_OPEN_MISSING_INF, chosen.message_arguments());
        portIsOpen = false;
        emit linkChanged();
        return false;
    }
    storeInto = profile;
    open_on_link(chosen, &messages::NOT_OPEN_MISSING_INF, nullptr);
    return true;
}

void LinkController::cancel_open()
{
    if (!opening() || !thread)
        return;
    openingId = 0;
    storeInto.reset();
    // The opening's waits end at once; it says it was cancelled.
    wait_for_close(*thread, true, nullptr, false, true);
    emit linkChanged();
}

void LinkController::disconnect_link()
{
    if (!thread)
        return;
    wait_for_close(*thread, true, &messages::PORT_CLOSED, true);
    emit linkChanged();
}

void LinkController::shut_down()
{
    if (!thread)
        return;
    thread->stop();
    thread.reset();
    pending = false;
}

// --- exchanges ---------------------------------------------------------------

bool LinkController::start(bool deviceInfo, const QString &frame, const QByteArray &bytes,
                           bool reopens)
{
    if (pending || !thread)
        return false;
    pending = true;
    pendingFrame = frame;
    // Numbers tell exchanges apart for a cancel; 0 is none.
    if (++pendingId == 0)
        ++pendingId;
    LinkThread::Request request;
    request.kind =
        deviceInfo ? LinkThread::Request::Kind::DeviceInfo : LinkThread::Request::Kind::Exchange;
    request.frame = frame;
    request.bytes = bytes;
    request.id = pendingId;
    request.reopens = reopens;
    thread->post(std::move(request));
    return true;
}

bool LinkController::exchange(const QString &frame, bool reopens)
{
    return start(false, frame, QByteArray(), reopens);
}

bool LinkController::exchange_bytes(const QByteArray &bytes, bool reopens)
{
    // Never null, so that the link thread tells them from a frame.
    return start(false, QString::fromLatin1(bytes), bytes.isNull() ? QByteArray("") : bytes,
                 reopens);
}

bool LinkController::device_info()
{
    // The checksum is part of the fixed frame.
    return start(true, command_set(CommandSet::LAI).frame(frames::laiDeviceInfo, false));
}

void LinkController::cancel()
{
    if (pending && thread)
        thread->cancel(pendingId);
}

void LinkController::set_modem_line(oslink::ModemLine line, bool on)
{
    if (!thread)
        return;
    LinkThread::Request request;
    request.kind = LinkThread::Request::Kind::ModemLine;
    request.line = line;
    request.on = on;
    thread->post(std::move(request));
}

void LinkController::send_break()
{
    if (!thread)
        return;
    LinkThread::Request request;
    request.kind = LinkThread::Request::Kind::Break;
    thread->post(std::move(request));
}

void LinkController::watch_modem_lines(bool on)
{
    if (!thread || on == watchingLines)
        return;
    watchingLines = on;
    LinkThread::Request request;
    request.kind = LinkThread::Request::Kind::WatchLines;
    request.on = on;
    thread->post(std::move(request));
}

void LinkController::set_listening(bool on)
{
    if (!thread)
        return;
    listenWanted = on;
    LinkThread::Request request;
    request.kind = LinkThread::Request::Kind::Listen;
    request.on = on;
    thread->post(std::move(request));
}
