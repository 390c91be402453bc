/*
 * Starts the program as a child process with three pipes as its standard handles and returns
 * everything it wrote plus its exit code. The arguments are joined into one quoted command line,
 * and the environment block is the test's own with additions. Input and error output each get a
 * thread while the calling thread reads standard output, so a full pipe cannot block both
 * processes. The child's pipe ends must be closed here before the reading starts, since a pipe
 * ends only when its last writer is gone.
 */
#include "tests/win32_run_binary.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

#include "platform/utf8.h"
#include "platform/win32_handle.h"

namespace vemo::test {

namespace {

std::wstring vemo_exe() {
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(n);
    // With no backslash in the path, npos + 1 wraps to 0 and the bare file name remains.
    return self.substr(0, self.rfind(L'\\') + 1) + L"vemo.exe";
}

// One argument as the C runtime reads it back: quoted when it must be,
// backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument has to be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, a\"b turns its one backslash into three: two that read back as one, and
        // one that escapes the quote. Before other characters the count is unchanged.
        q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

std::wstring command_line(const std::wstring& exe, const std::vector<std::string>& args) {
    std::wstring line = quoted(exe);
    for (const std::string& arg : args) line += L" " + quoted(wide_of(arg));
    return line;
}

// The test's environment with variables added, as CreateProcessW takes it.
std::wstring environment_with(const std::vector<std::wstring>& variables) {
    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* v = own; *v != L'\0'; v += wcslen(v) + 1) block.append(v).push_back(L'\0');
    FreeEnvironmentStringsW(own);
    for (const std::wstring& v : variables) block.append(v).push_back(L'\0');
    // Each string ends in a null; this extra one ends the whole block.
    block.push_back(L'\0');
    return block;
}

struct pipe_ends {
    unique_handle read, write;
};

// A pipe whose child's end (child_reads: the read end) is inherited.
pipe_ends make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r, w;
    if (!CreatePipe(&r, &w, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    pipe_ends ends{unique_handle(r), unique_handle(w)};
    // Both ends start out inheritable. If the child also held the writing end of its own input, it
    // would never see that input end.
    SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
    return ends;
}

void drain(HANDLE from, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

exe_result run_vemo_exe(const std::vector<std::string>& args, const std::string& input,
                        const exe_setup& setup) {
    pipe_ends in = make_pipe(true), out = make_pipe(false), err = make_pipe(false);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read.get();
    startup.hStdOutput = out.write.get();
    startup.hStdError = err.write.get();
    const std::wstring exe = vemo_exe();
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring line = command_line(exe, args);
    std::wstring environment = environment_with(setup.variables);
    PROCESS_INFORMATION started;
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), setup.cwd.empty() ? nullptr : setup.cwd.c_str(),
                        &startup, &started)) {
        throw std::runtime_error("cannot start vemo.exe: error " + std::to_string(GetLastError()));
    }
    const unique_handle process(started.hProcess), thread(started.hThread);
    // Only the child holds its ends now, so each pipe ends with it.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    exe_result result{"", "", 0};
    // Closing the pipe is what tells the child its input is over, even when there was none. A
    // failed write is ignored, as a child may exit without reading everything.
    std::thread feeder([&] {
        DWORD written = 0;
        if (!input.empty()) WriteFile(in.write.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        in.write.reset();
    });
    std::thread errors([&] { drain(err.read.get(), result.err); });
    drain(out.read.get(), result.out);
    errors.join();
    feeder.join();
    // The child can close its outputs before it exits, and until it exits there is no final status
    // to read.
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &result.status);
    return result;
}

}  // namespace vemo::test
