// Win32 API and the C++ standard library only: this file is compiled with mingw-w64 as well as MSVC.
#include "os_info.h"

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

std::string toUtf8(const wchar_t *text, int length)
{
    if (length <= 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// GetVersionEx reports what the application's manifest claims; RtlGetVersion reports the real version.
bool realVersion(RTL_OSVERSIONINFOW &info)
{
    using RtlGetVersionFn = LONG(WINAPI *)(PRTL_OSVERSIONINFOW);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return false;
    // Through void(*)() so that the conversion of the generic FARPROC does not warn.
    const auto fn
        = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!fn)
        return false;
    info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return fn(&info) == 0;
}

std::wstring productName()
{
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    const LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
        L"ProductName", RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (rc != ERROR_SUCCESS)
        return {};
    return buffer;
}

} // namespace

std::string osVersionText()
{
    RTL_OSVERSIONINFOW info = {};
    const bool haveVersion = realVersion(info);
    std::wstring product = productName();
    // Windows 11 still calls itself "Windows 10" in the registry; its builds start at 22000.
    if (haveVersion && info.dwBuildNumber >= 22000) {
        const std::wstring::size_type at = product.find(L"Windows 10");
        if (at != std::wstring::npos)
            product.replace(at, 10, L"Windows 11");
    }
    std::string text;
    if (!product.empty())
        text = '"' + toUtf8(product.c_str(), static_cast<int>(product.size())) + "\" ";
    if (haveVersion) {
        text += std::to_string(info.dwMajorVersion) + '.' + std::to_string(info.dwMinorVersion) + " (Build "
            + std::to_string(info.dwBuildNumber) + ')';
    } else if (!text.empty()) {
        text.pop_back();
    }
    return text.empty() ? std::string("Windows") : text;
}

std::string hostName()
{
    wchar_t buffer[256] = {};
    DWORD size = static_cast<DWORD>(sizeof buffer / sizeof buffer[0]);
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size))
        return {};
    return toUtf8(buffer, static_cast<int>(size));
}

std::string deviceOsWord()
{
    return "windows";
}

} // namespace varazoz::platform
