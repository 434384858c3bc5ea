// Helper program of the Windows platform tests (a console program, like the tunnel core). Every mode prints
// "ready" once it is set up and ends by itself after 30 s at the latest, so that nothing lingers when a test
// goes wrong.
//
//   wait                 does nothing
//   ctrl                 reports each console control event as "event <n>" and ignores it (a core that does
//                        not answer the stop request)
//   ctrl-exit            reports the event and exits with code 0 (how the core answers CTRL_BREAK)
//   client <mode> [nojob]
//                        plays the client: starts this program in <mode> as its core through the platform
//                        layer (prepareCoreCreation, CoreChild::adopt; "nojob": without adopting it), prints
//                        "child <pid>" and waits

#include "core_child.h"
#include "test_process.h"

#include <cstring>
#include <string>

namespace {

const DWORD kLifetimeMs = 30000;
bool g_exitOnEvent = false;

void say(const std::string &line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI onConsoleControl(DWORD event)
{
    say("event " + std::to_string(event));
    if (g_exitOnEvent)
        ExitProcess(0);
    return TRUE;
}

int runClient(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    std::wstring mode;
    for (const char *c = argv[2]; *c; ++c)
        mode += static_cast<wchar_t>(*c);
    const bool withJob = !(argc > 3 && std::strcmp(argv[3], "nojob") == 0);
    auto core = wintest::startHelper(mode, wintest::StartAs::Core);
    if (!core) {
        say("cannot start the core: error " + std::to_string(GetLastError()));
        return 3;
    }
    varazoz::platform::CoreChild hold;
    std::string error;
    if (withJob && !hold.adopt(core->native(), core->creation, &error)) {
        say("adopt failed: " + error);
        return 4;
    }
    if (!withJob)
        ResumeThread(core->thread.get());
    say("child " + std::to_string(core->pid));
    Sleep(kLifetimeMs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client")
        return runClient(argc, argv);
    if (mode == "ctrl" || mode == "ctrl-exit") {
        g_exitOnEvent = mode == "ctrl-exit";
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    } else if (mode != "wait") {
        return 2;
    }
    say("ready");
    Sleep(kLifetimeMs);
    return 3;
}
