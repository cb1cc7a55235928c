#include "app/platform/document_opener.h"

#include <QDir>

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

namespace document_opener
{

void open(QObject *, const QString &path, const std::function<void(Failure)> &failed)
{
    // The shell wants COM on the calling thread; the GUI thread normally has
    // it already, and then this only counts up and down.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const QString native = QDir::toNativeSeparators(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box of the shell's: the status bar says what went wrong.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = reinterpret_cast<const wchar_t *>(native.utf16());
    info.nShow = SW_SHOWNORMAL;
    const bool opened = ShellExecuteExW(&info);
    if (SUCCEEDED(com))
        CoUninitialize();
    if (!opened)
        failed(Failure::NoViewer);
}

} // namespace document_opener
