#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <chrono>

namespace varazoz::test {

// Running under Wine rather than Windows (Wine's ntdll exports wine_get_version). Qt-free: the Windows
// platform tests (tests/windows) use it too.
inline bool runningUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Under Wine the tests draw through the offscreen platform, which finds no font in Qt's own font folder and
// none of Windows' (Segoe UI and its fallbacks): Russian, Chinese and emoji text is laid out with other
// fonts, or none, and measures differently, so what the tests measure of drawn text says nothing about
// Windows there (seen: the sign-in screen's fit check failed as well with Linux's DejaVu and Noto fonts
// given as the font folder).
inline constexpr const char *kWineFonts
    = "under Wine text is drawn without Windows' fonts, so its measures say nothing about Windows";

// Under Wine 8 the engine's stop request (CTRL_BREAK through the core's console) cannot be sent:
// GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE, with a shared console as well as after
// AttachConsole (tests/windows shows it). The engine then ends the core at once, so a core is never seen
// taking its time to stop after the request, nor ending cleanly on it.
inline constexpr const char *kWineNoStopRequest
    = "under Wine the stop request cannot be sent, so a core is ended at once and never seen stopping";

// Under Wine 8 a peer's close that resets the connection (it closed with the client's request unread), coming
// while Qt had the socket's notifications switched off, is never posted once they are on again (tests/windows
// shows it; a graceful close is posted). So a request sent over a kept connection that the peer resets waits
// out its time instead of going again over a new one.
inline constexpr const char *kWineLostReset
    = "under Wine a reset that came while Qt's socket notifications were off is never posted";

// Under Wine the Windows stand-in core took about 450 ms from its start to its first own line (its pid record),
// measured on a quiet machine, and more while other tests ran: Wine loads Qt's libraries slowly. The shrunken
// settle times of the engine and controller tests assume a core that runs within them, and count a core as
// up, or switch and restart it, before it has begun. Under Wine they wait at least this long.
inline constexpr std::chrono::milliseconds kWineCoreSettle { 1000 };

// A test's settle time for the stand-in core: its own, and under Wine at least kWineCoreSettle.
inline std::chrono::milliseconds coreSettle(std::chrono::milliseconds settle)
{
    return runningUnderWine() && settle < kWineCoreSettle ? kWineCoreSettle : settle;
}

} // namespace varazoz::test
