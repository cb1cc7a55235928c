#include "app/platform/document_opener.h"

#include <QProcess>

namespace document_opener
{

void open(QObject *owner, const QString &path, const std::function<void(Failure)> &failed)
{
    // The path is one argument: no shell, no quoting. The viewer's chatter
    // goes where ours goes instead of piling up in a pipe nobody reads.
    auto *process = new QProcess(owner);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, owner,
                     [process, failed](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart) {
                             failed(Failure::NoOpener);
                             process->deleteLater();
                         }
                     });
    QObject::connect(process, &QProcess::finished, owner,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         // xdg-open reports failure when the desktop has no
                         // viewer for the file.
                         if (status != QProcess::NormalExit || exitCode != 0)
                             failed(Failure::NoViewer);
                         process->deleteLater();
                     });
    process->start(QStringLiteral("xdg-open"), QStringList{path});
}

} // namespace document_opener
