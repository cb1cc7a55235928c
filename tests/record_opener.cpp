// What the tests register as the program that opens a PDF on Windows, in
// place of a real viewer: record_opener RECORD ARGUMENT... writes the
// arguments, UTF-8 and NUL-separated, to RECORD, through a temporary file
// renamed when complete, so a reader never sees half of it.

// shellapi.h needs what windows.h defines.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace
{

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out; // with its NUL
}

} // namespace

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 2)
        return 2;
    const std::wstring record = arguments[1];
    const std::wstring partial = record + L".tmp";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    bool written = true;
    for (int i = 2; i < count; ++i) {
        const std::string text = utf8(arguments[i]);
        DWORD done = 0;
        written = written && WriteFile(file, text.data(), DWORD(text.size()), &done, nullptr) &&
                  done == text.size();
    }
    CloseHandle(file);
    if (!written || !MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 1;
    return 0;
}
