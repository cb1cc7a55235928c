// A process tree for the process-group test: "process_tree FILE" starts
// itself once more as a child, writes the child's process ID to FILE (through
// a temporary file renamed when complete) and waits; the child only waits.
// Neither ends on its own.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Lives as long as the parent: destroying it would kill the child.
    QProcess child;
    if (arguments.size() == 2) {
        child.start(QCoreApplication::applicationFilePath(),
                    QStringList{QStringLiteral("child"), QStringLiteral("waits")});
        if (!child.waitForStarted(10000))
            return 1;
        const QString record = arguments.at(1);
        QFile file(record + QStringLiteral(".tmp"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray::number(child.processId()));
        file.close();
        if (!file.rename(record))
            return 1;
    }
    for (;;)
        QThread::sleep(60);
}
