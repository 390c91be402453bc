// Holds a wine session open while the Windows tests run: with one wine
// process alive, wine's server and services stay up, so each test process
// starts at once and none of them inherits a test's output pipes. First it
// hides the folders wine keeps on C:\, so that a walk of C:\ meets only what
// the tests put there; then it creates the file named by its argument to
// say it is ready, and waits to be killed (wineserver -k).
#include <windows.h>

#include <string>

namespace {

void hide_top_level_of(const std::wstring& root) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((root + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        SetFileAttributesW((root + name).c_str(), entry.dwFileAttributes | FILE_ATTRIBUTE_HIDDEN);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    hide_top_level_of(L"C:\\");
    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    for (;;) Sleep(INFINITE);
}
