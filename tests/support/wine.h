#pragma once

#ifdef Q_OS_WIN
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace varazoz::test {

// Running under Wine rather than Windows (Wine's ntdll exports wine_get_version).
inline bool runningUnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Wine has none of Windows' fonts: its stand-ins draw Cyrillic, Chinese and emoji as "?" boxes of other widths
// and have no colour emoji, so what the tests measure of drawn text says nothing about Windows there.
inline constexpr const char *kWineFonts
    = "Wine has no Windows fonts: Cyrillic, Chinese and emoji come out as boxes of other widths";

} // namespace varazoz::test
