#pragma once

// Peers on this machine that the link tests talk to, and the settings store
// they read: the thermostat simulator, a scripted TCP peer on loopback and a
// pseudo-terminal pair. No window is involved. The TCP peers run on POSIX
// sockets and on Winsock alike (the scripts call send and recv on the
// connection); the pseudo-terminal pair is POSIX only.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// The Windows headers define these words as macros; the tests use them as
// names.
#undef interface
#undef near
#undef far
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <functional>
#include <thread>

#ifdef _WIN32
// The POSIX names the scripts use, for Winsock: Windows raises no signal
// on a closed connection.
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_WR = SD_SEND;
#endif

namespace fixtures
{

// Winsock is started once per process before a socket is made; POSIX
// sockets need nothing.
inline void start_sockets()
{
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

// Wine runs Windows programs on Linux; a few things it does otherwise than
// Windows, which the tests that meet them name.
inline bool under_wine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

inline void close_socket(int fd)
{
#ifdef _WIN32
    ::closesocket(SOCKET(fd));
#else
    ::close(fd);
#endif
}

inline void storeSettings(const QString &interface, const QString &timeout, const QString &port,
                          const QString &param, const QString &dhcp = QString())
{
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    settings.clear();
    settings.setValue(QStringLiteral("interface"), interface);
    settings.setValue(QStringLiteral("timeout"), timeout);
    settings.setValue(QStringLiteral("port"), port);
    settings.setValue(QStringLiteral("param"), param);
    settings.setValue(QStringLiteral("dhcp"), dhcp);
    settings.sync();
}

inline void clearSettings()
{
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    settings.clear();
    settings.sync();
}

// The simulator as a child process; it prints where it listens.
class Simulator
{
public:
    bool start(const QStringList &arguments)
    {
        const QString program = qEnvironmentVariable("VANDREL_SIM");
        if (program.isEmpty())
            return false;
        process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                           QStringLiteral("--rate"), QStringLiteral("0")} +
                                   arguments);
        if (!process.waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        const bool wantSerial = arguments.contains(QStringLiteral("--serial"));
        const bool wantTcp = !arguments.contains(QStringLiteral("--no-tcp"));
        while ((wantTcp && tcpPort == 0) || (wantSerial && serialPath.isEmpty())) {
            if (timer.elapsed() > 5000)
                return false;
            if (!process.canReadLine() && !process.waitForReadyRead(200))
                continue;
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("tcp: ")))
                    tcpPort = line.section(QLatin1Char(':'), -1).toInt();
                else if (line.startsWith(QLatin1String("serial: ")))
                    serialPath = line.mid(8);
            }
        }
        return true;
    }
    ~Simulator()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(2000)) {
                process.kill();
                process.waitForFinished(2000);
            }
        }
    }

    QProcess process;
    int tcpPort = 0;
    QString serialPath;
};

// A TCP peer on loopback that runs one scripted function per connection.
class ScriptedPeer
{
public:
    using Script = std::function<void(int fd)>;
    explicit ScriptedPeer(QList<Script> scripts) : scripts(std::move(scripts))
    {
        start_sockets();
        listener = int(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        worker = std::thread([this, listening = listener] {
            for (const Script &script : this->scripts) {
                const int fd = int(::accept(listening, nullptr, nullptr));
                if (fd < 0)
                    return;
                script(fd);
                close_socket(fd);
            }
        });
    }
    ~ScriptedPeer()
    {
        stopListening();
        worker.join();
#ifndef _WIN32
        ::close(listener);
#endif
    }

    // From now on connections to the port are refused; the script that
    // runs goes on to its end.
    void stopListening()
    {
#ifdef _WIN32
        // Winsock refuses only once the listener is closed, which also ends
        // a wait in accept.
        if (listener >= 0)
            ::closesocket(SOCKET(listener));
        listener = -1;
#else
        ::shutdown(listener, SHUT_RDWR);
#endif
    }

    int port = 0;

private:
    QList<Script> scripts;
    int listener = -1;
    std::thread worker;
};

// Keeps a connection open, reading whatever comes, until the other side
// closes it.
inline void holdOpen(int fd)
{
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

// A listening socket on loopback that takes connections into its backlog
// and never answers: a peer that stays connected.
class LoopbackListener
{
public:
    LoopbackListener()
    {
        start_sockets();
        fd = int(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close_socket(fd); }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int port = 0;

private:
    int fd = -1;
};

inline QByteArray readRequest(int fd)
{
    QByteArray request;
    char buffer[256];
    while (!request.endsWith('\n')) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<int>(n));
    }
    return request;
}

#ifndef _WIN32
// A pseudo-terminal pair made by socat: the window opens `device`, the test
// talks through `peerFd`.
class PtyPair
{
public:
    bool start()
    {
        const QString socat = qEnvironmentVariable("SOCAT");
        if (socat.isEmpty() || !dir.isValid())
            return false;
        device = dir.filePath(QStringLiteral("a"));
        peer = dir.filePath(QStringLiteral("b"));
        process.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + device,
                              QStringLiteral("pty,raw,echo=0,link=") + peer});
        if (!process.waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (!(QFileInfo::exists(device) && QFileInfo::exists(peer))) {
            if (timer.elapsed() > 5000)
                return false;
            QTest::qWait(20);
        }
        peerFd = ::open(QFile::encodeName(peer).constData(), O_RDWR | O_NOCTTY);
        if (peerFd < 0)
            return false;
        termios tio{};
        ::tcgetattr(peerFd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(peerFd, TCSANOW, &tio);
        return true;
    }
    void write(const QByteArray &bytes) { (void)!::write(peerFd, bytes.constData(), bytes.size()); }
    ~PtyPair()
    {
        if (peerFd >= 0)
            ::close(peerFd);
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(2000)) {
                process.kill();
                process.waitForFinished(2000);
            }
        }
    }

    QTemporaryDir dir;
    QProcess process;
    QString device;
    QString peer;
    int peerFd = -1;
};
#endif

} // namespace fixtures
