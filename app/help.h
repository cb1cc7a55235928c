#pragma once

// The Help menu: the parts that need no window, so that tests can call them
// directly.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace help
{

// The maker's homepage, linked from the about box.
inline constexpr char homepage[] = "https://www.kivro.example/";

// Main text of the about box: the version file's content goes in unchanged,
// so markup in it takes effect.
QString about_text(const QString &version);
// The about box's informative text (rich text).
QString about_informative_text();

// Names and texts of the documents beside the executable.
inline constexpr char versionFileName[] = "version.txt";
inline constexpr char handbookFileName[] = "Farnholm_PB_en.pdf";
inline constexpr char noVersionMessage[] = "version.txt does not exist";
inline constexpr char noManualMessage[] = "Vandrel.pdf does not exist";
inline constexpr char noHandbookMessage[] = "Farnholm_PB_en.pdf does not exist";

#ifdef Q_OS_WIN
inline constexpr bool windowsHost = true;
#else
inline constexpr bool windowsHost = false;
#endif

// The folders searched for a document, in order: the executable's own
// folder first (the build tree and a single-folder install keep working),
// then the places an install puts them, taken relative to the executable's
// folder so that an installed tree may be moved as a whole.
QStringList document_dirs(const QString &programDir);
// The first existing file of that name in document_dirs(); empty when none.
QString find_document(const QString &name, const QString &programDir);

// The content of version.txt in `dir`, decoded as UTF-8; nothing when the
// file cannot be opened.
std::optional<QString> read_version(const QString &dir);
// The same for the first version.txt that find_document() finds.
std::optional<QString> find_version(const QString &programDir);

// The manual of an executable: ".pdf" in place of ".exe" on Windows,
// appended elsewhere, where executables have no extension.
QString manual_path(const QString &executable, bool windows = windowsHost);
QString handbook_path(const QString &dir);

// Status-bar texts for a document that was found but could not be shown;
// they carry the whole path so the operator can open it by hand.
QString no_opener_message(const QString &path);
QString opener_failed_message(const QString &path);

// Hands documents to the desktop's opener (xdg-open, or the shell's open
// action on Windows) without waiting for the viewer. An opener that is
// missing, crashes or reports failure (xdg-open does when the desktop has no
// viewer for the file) is told through failed().
class DocumentOpener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Openers still running are left to run: they may be the viewer itself.
    ~DocumentOpener() override;
    void open(const QString &path);

signals:
    void failed(const QString &message);
};

// Open the manual of `executable` or the handbook, looked for from the
// executable's folder. The result is the status-bar text when the document
// is nowhere, else empty: it went to the opener.
QString open_manual(const QString &executable, DocumentOpener &opener);
QString open_handbook(const QString &programDir, DocumentOpener &opener);

} // namespace help

class QDialog;
class QMessageBox;
class QWidget;

// The Help menu of the window: the about box, the licence window and the
// two documents. The window owns it and wires its actions to it.
class HelpMenu : public QObject
{
    Q_OBJECT

public:
    explicit HelpMenu(QWidget *window);

    void show_about();
    void show_license();
    void show_manual();
    void show_handbook();

signals:
    // For the status bar: a document or the version file is missing, or
    // could not be shown.
    void status(const QString &text);

private:
    QDialog *licenseBox;
    QMessageBox *aboutBox;
    help::DocumentOpener *documentOpener;
};
