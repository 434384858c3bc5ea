// Windows side of the client's termination requests: a console control handler. Win32 API and the C++
// standard library only.
#include "termination_signals.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <utility>
#include <vector>

namespace varazoz::platform {

namespace {

// Guards the subscribers. The system calls console handlers while it holds its own lock, and the handler
// below then takes this one; so this lock is never held while calling the console API (SetConsoleCtrlHandler
// takes the system's lock: the other order deadlocks against an event arriving at that moment).
std::mutex g_mutex;
std::vector<std::pair<TerminationCallback, void *>> g_subscribers; // the newest one is called

BOOL WINAPI onConsoleControl(DWORD type)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_subscribers.empty())
            return FALSE; // the next handler (the default one ends the process)
        g_subscribers.back().first(g_subscribers.back().second);
    }
    // For these the system ends the process as soon as the handler returns: give the UI thread the time to
    // end the core and exit on its own (the system's own limit still applies).
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        Sleep(10000);
    return TRUE;
}

// Registers the handler at the first subscription and leaves it registered: without subscribers it passes
// every event on, so the process then ends on them as it did before the first subscription.
bool installHandler()
{
    static std::mutex installing;
    static bool installed = false;
    std::lock_guard<std::mutex> lock(installing);
    if (!installed)
        installed = SetConsoleCtrlHandler(onConsoleControl, TRUE) != FALSE;
    return installed;
}

} // namespace

bool subscribeTermination(TerminationCallback callback, void *context)
{
    if (!callback || !installHandler())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_subscribers.emplace_back(callback, context);
    return true;
}

void unsubscribeTermination(void *context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_subscribers.begin(); it != g_subscribers.end(); ++it) {
        if (it->second == context) {
            g_subscribers.erase(it);
            return;
        }
    }
}

} // namespace varazoz::platform
