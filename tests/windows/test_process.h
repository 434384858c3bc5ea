#pragma once

// Child processes for the Windows platform tests, started the way the client starts the core: QProcess's
// creation flags (CREATE_NO_WINDOW when the parent has no console), standard input from NUL, output on a
// pipe, and for the core the platform's adjustments from prepareCoreCreation(). Win32 and the standard
// library only; used by the test program and by the helper program (its "client" mode).

#include "core_child.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

namespace wintest {

class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE handle)
        : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle)
    { }
    ~Handle() { reset(); }
    Handle(Handle &&other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    { }
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void reset()
    {
        if (m_handle)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// The full path of `name` in the folder of the running program.
inline std::wstring besideThisProgram(const std::wstring &name)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

inline const std::wstring &helperProgram()
{
    static const std::wstring path = besideThisProgram(L"windows_test_child.exe");
    return path;
}

enum class StartAs {
    Core, // prepareCoreCreation() applied: own process group, own hidden console when needed, suspended
    Plain, // the flags any QProcess child gets
};

// A started helper. A helper still running when this goes is terminated.
class Child
{
public:
    ~Child()
    {
        if (process && running()) {
            TerminateProcess(process.get(), 99);
            WaitForSingleObject(process.get(), 5000);
        }
    }

    bool running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
    bool waitEnded(DWORD milliseconds) const
    {
        return WaitForSingleObject(process.get(), milliseconds) == WAIT_OBJECT_0;
    }
    DWORD exitCode() const
    {
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }
    varazoz::platform::NativeChild native() const { return { process.get(), thread.get(), pid }; }

    // Everything the helper wrote to its output so far.
    const std::string &output()
    {
        drain();
        return m_output;
    }

    // Waits until the output holds `text`; false after `milliseconds` or once the helper has closed its output
    // without writing it.
    bool waitForOutput(const std::string &text, DWORD milliseconds)
    {
        const ULONGLONG deadline = GetTickCount64() + milliseconds;
        for (;;) {
            const bool open = drain();
            if (m_output.find(text) != std::string::npos)
                return true;
            if (!open || GetTickCount64() >= deadline)
                return false;
            Sleep(10);
        }
    }

    Handle process;
    Handle thread;
    DWORD pid = 0;
    Handle outputPipe;
    varazoz::platform::CoreCreation creation;

private:
    // Reads what is waiting without blocking; false once the writing ends are closed.
    bool drain()
    {
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(outputPipe.get(), nullptr, 0, nullptr, &available, nullptr))
                return false;
            if (available == 0)
                return true;
            char buffer[512];
            DWORD read = 0;
            if (!ReadFile(
                    outputPipe.get(), buffer, available < sizeof buffer ? available : sizeof buffer, &read, nullptr))
                return false;
            m_output.append(buffer, read);
        }
    }

    std::string m_output;
};

// Starts the helper program with `arguments`; nullptr when it cannot be started. A core is left suspended
// for CoreChild::adopt() (or ResumeThread), as the client leaves it.
inline std::unique_ptr<Child> startHelper(const std::wstring &arguments, StartAs how)
{
    auto child = std::make_unique<Child>();
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return nullptr;
    child->outputPipe = Handle(readEnd);
    const Handle output(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    unsigned long flags = CREATE_UNICODE_ENVIRONMENT | (GetConsoleWindow() ? 0 : CREATE_NO_WINDOW);
    if (how == StartAs::Core)
        child->creation = varazoz::platform::prepareCoreCreation(flags, &startup);

    std::wstring commandLine = L"\"" + helperProgram() + L"\" " + arguments;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(helperProgram().c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
            &startup, &info))
        return nullptr;
    child->process = Handle(info.hProcess);
    child->thread = Handle(info.hThread);
    child->pid = info.dwProcessId;
    return child;
}

} // namespace wintest
