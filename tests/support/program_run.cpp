/*
 * Starts a program, blocks until it ends and sorts the end into killed or exited, with one
 * implementation for Windows and one for POSIX. Windows passes a single command line, so quoted
 * encodes each argument there and program_arguments decodes it in the started program; POSIX hands
 * over the argument array as it is. A program that cannot start records a test failure and gives
 * the default ProgramEnd.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "core/path_text.h"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;
#endif

namespace vorpa::test {

#ifdef _WIN32

namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with backslashes before a quote
// (and at the end) doubled and inner quotes escaped.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. One backslash and a quote become three
        // backslashes and a quote (1 * 2 + 1), while a backslash before any other character stays
        // single.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
    // escape it.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i) arguments.push_back(path_to_utf8(std::filesystem::path(wide[i])));
    // CommandLineToArgvW puts the array and its strings in one block, so a single LocalFree
    // releases both, after the texts have been copied.
    LocalFree(wide);
    return arguments;
}

ProgramEnd run_program(const std::vector<std::string>& command) {
    ProgramEnd end;
    std::wstring line;
    for (const std::string& argument : command) {
        if (!line.empty()) line.push_back(L' ');
        line += quoted(path_from_utf8(argument).native());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring program = path_from_utf8(command.at(0)).native();
    // CreateProcessW may write into the command line, so it gets the mutable buffer of line. The
    // program path is passed separately, unquoted.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << command.at(0) << " (error " << GetLastError() << ")";
        return end;
    }
    CloseHandle(process.hThread);
    // The exit code is final only after this wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // The code end_process_as_killed gives (what a process killed from outside reports is up
    // to its killer).
    end.killed = code == 137;
    if (!end.killed) end.exit_code = static_cast<int>(code);
    return end;
}

#else

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

ProgramEnd run_program(const std::vector<std::string>& command) {
    ProgramEnd end;
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the program has been
    // spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return end;
    }
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only SIGKILL counts as killed; after another signal killed stays false and exit_code stays
    // -1.
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    return end;
}

#endif

}  // namespace vorpa::test
