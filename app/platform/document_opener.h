#pragma once

// Hands a document to the desktop's opener: xdg-open on Linux, the shell's
// open action on Windows. The path is one argument whatever characters it
// holds, and nothing waits for the viewer. Each platform has its own file,
// document_opener_<platform>.cpp.

#include <QString>

#include <functional>

class QObject;

namespace document_opener
{

enum class Failure {
    // No opener program at all.
    NoOpener,
    // The opener ran and said no: nothing is associated with the file, or
    // it could not be shown.
    NoViewer,
};

// `failed` is called at most once, at once or later through the event loop
// of `owner`, which owns whatever the opening leaves running.
void open(QObject *owner, const QString &path, const std::function<void(Failure)> &failed);

} // namespace document_opener
