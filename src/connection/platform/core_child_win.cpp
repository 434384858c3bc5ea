// Windows side of running the core. Win32 API and the C++ standard library only: this file is compiled with
// mingw-w64 as well as MSVC.
//
// The graceful stop. The core ends cleanly on CTRL_BREAK, and a console control event only reaches processes
// attached to the sender's console; the core has no other shutdown request. So:
// - when the client has a console of its own, the core shares it, in a process group of its own, and gets
//   CTRL_BREAK sent to that group;
// - when the client has none (the usual case for a windowed client), the core gets a hidden console of its
//   own, and the client attaches to that console just for the moment of sending CTRL_BREAK to the core's
//   group.
// Either way the client itself is outside the core's group and does not receive the event. When the request
// cannot be sent, or the core ignores it, TerminateProcess follows (after 3 s and then 2 s in the engine).
#include "core_child.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace varazoz::platform {

namespace {

std::string describe(const char *what, DWORD code)
{
    return std::string(what) + " failed (error " + std::to_string(code) + ")";
}

bool clientHasConsole()
{
    return GetConsoleWindow() != nullptr || GetConsoleCP() != 0;
}

} // namespace

CoreCreation prepareCoreCreation(unsigned long &flags, void *startupInfo)
{
    CoreCreation creation;
    // Suspended: it joins its kill-on-close job in adopt() before it runs.
    flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
    flags &= ~static_cast<unsigned long>(DETACHED_PROCESS | CREATE_NO_WINDOW);
    if (clientHasConsole()) {
        // Shares the client's console, so that CTRL_BREAK can be sent to its group directly.
        flags &= ~static_cast<unsigned long>(CREATE_NEW_CONSOLE);
    } else {
        flags |= CREATE_NEW_CONSOLE;
        if (auto *info = static_cast<STARTUPINFOW *>(startupInfo)) {
            info->dwFlags |= STARTF_USESHOWWINDOW;
            info->wShowWindow = SW_HIDE;
        }
        creation.ownConsole = true;
    }
    return creation;
}

struct CoreChild::Impl
{
    HANDLE process = nullptr; // our own duplicate: the pid cannot be reused while we hold it
    HANDLE job = nullptr;
    DWORD pid = 0;
    bool ownConsole = false;
};

CoreChild::CoreChild()
    : d(std::make_unique<Impl>())
{ }

CoreChild::~CoreChild()
{
    // Closing the last handle of a kill-on-close job ends the core if it still runs.
    if (d->job)
        CloseHandle(d->job);
    if (d->process)
        CloseHandle(d->process);
}

bool CoreChild::adopt(const NativeChild &child, CoreCreation creation, std::string *error)
{
    std::string problem;
    d->pid = child.pid;
    d->ownConsole = creation.ownConsole;
    if (!child.process
        || !DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(child.process), GetCurrentProcess(), &d->process,
            0, FALSE, DUPLICATE_SAME_ACCESS)) {
        d->process = nullptr;
        problem = describe("DuplicateHandle", GetLastError());
    }

    if (d->process) {
        d->job = CreateJobObjectW(nullptr, nullptr);
        if (!d->job) {
            problem = describe("CreateJobObject", GetLastError());
        } else {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!SetInformationJobObject(d->job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
                problem = describe("SetInformationJobObject", GetLastError());
            else if (!AssignProcessToJobObject(d->job, d->process))
                problem = describe("AssignProcessToJobObject", GetLastError());
            if (!problem.empty()) {
                CloseHandle(d->job);
                d->job = nullptr;
            }
        }
    }

    // Always let the core run, also when the job could not be set up (it then only lacks the guarantee).
    // Resuming a thread that is not suspended does nothing.
    if (child.thread && ResumeThread(static_cast<HANDLE>(child.thread)) == static_cast<DWORD>(-1) && problem.empty())
        problem = describe("ResumeThread", GetLastError());

    if (error)
        *error = problem;
    return problem.empty();
}

bool CoreChild::requestStop()
{
    if (d->pid == 0)
        return false;
    if (!d->ownConsole)
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, d->pid) != FALSE;
    // Borrow the core's hidden console for the moment of sending. Attaching points the client's standard
    // handles at that console and letting it go leaves them dangling (their values are soon reused by other
    // handles the client opens), so they are put back as they were.
    const DWORD standardIds[] = { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE };
    HANDLE standardHandles[3] = {};
    for (int i = 0; i < 3; ++i)
        standardHandles[i] = GetStdHandle(standardIds[i]);
    BOOL sent = FALSE;
    if (AttachConsole(d->pid)) {
        sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, d->pid);
        FreeConsole();
    }
    for (int i = 0; i < 3; ++i)
        SetStdHandle(standardIds[i], standardHandles[i]);
    return sent != FALSE;
}

bool CoreChild::kill()
{
    return d->process && TerminateProcess(d->process, 1) != FALSE;
}

} // namespace varazoz::platform
