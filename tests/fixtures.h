#pragma once

// Peers and helpers shared by the tests that drive the main window against
// real links on this machine.

#include "app/mainwindow.h"
#include "dialogs/interface.h"
#include "link/com.h"
#include "modal.h"
#include "ui_interface_gui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace fixtures
{

inline QString statusText(MainWindow &w)
{
    return w.QMainWindow::statusBar()->currentMessage();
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
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        worker = std::thread([this] {
            for (const Script &script : this->scripts) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                script(fd);
                ::close(fd);
            }
        });
    }
    ~ScriptedPeer()
    {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        worker.join();
    }

    int port = 0;

private:
    QList<Script> scripts;
    int listener = -1;
    std::thread worker;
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

// Runs the interface dialog that `action` opens and fills it in.
inline void answerDialog(const std::function<void(InterfaceSetup *)> &fill)
{
    whenModal<InterfaceSetup>(fill);
}

// Connects the window with stored TCP settings to a peer on loopback.
inline void connectTcp(MainWindow &w, int port, const QString &timeout = QStringLiteral("1.0"))
{
    storeSettings(QStringLiteral("ethernet"), timeout, QStringLiteral("127.0.0.1"),
                  QString::number(port));
    w.actConnect->trigger();
}

// Connects the window with stored serial settings to a device at 9600 baud.
inline void connectSerial(MainWindow &w, const QString &device)
{
    storeSettings(QStringLiteral("serial"), QStringLiteral("1.0"), device, QStringLiteral("9600"));
    w.actConnect->trigger();
}

inline void send(MainWindow &w, const QString &command)
{
    w.cmbCommand->setEditText(command);
    w.communication();
}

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

} // namespace fixtures
