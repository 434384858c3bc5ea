// Start at login in the real registry of the current user: the Run value and what it holds, a value removed
// by hand, an entry switched off in the system's list of startup apps, and paths that are refused. The tests
// use an entry name of their own, so that a client installed on the same account keeps its entry.

#include "check.h"
#include "start_at_login.h"
#include "wide_text_win.h"

#include <string>
#include <vector>

namespace platform = varazoz::platform;

namespace {

const std::string kEntry = "VaraZOZ-windows-test";
const std::wstring kEntryW = L"VaraZOZ-windows-test";
const wchar_t *const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t *const kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The Run value of the test entry, or "<missing>".
std::wstring runValue()
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kEntryW.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size)
        != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

bool approvedValueExists()
{
    return RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kEntryW.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr)
        == ERROR_SUCCESS;
}

// What the system's list of startup apps writes for an entry: a first byte of 3 (off) or 2 (on), then a time.
bool markInSystemList(BYTE state)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
            &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const BYTE data[12] = { state, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01 };
    const LSTATUS status = RegSetValueExW(key, kEntryW.c_str(), 0, REG_BINARY, data, sizeof data);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Removes the test entry's values on the way in and out.
struct CleanEntry
{
    CleanEntry() { clear(); }
    ~CleanEntry() { clear(); }
    CleanEntry(const CleanEntry &) = delete;
    CleanEntry &operator=(const CleanEntry &) = delete;
    static void clear()
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kEntryW.c_str());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kEntryW.c_str());
    }
};

} // namespace

TEST(startAtLoginWritesTheRunValueAndReadsWhatIsThere)
{
    const CleanEntry clean;
    CHECK(!platform::startAtLoginEnabled(kEntry));

    // A path with spaces and Cyrillic letters, held exactly, quoted, followed by the start-hidden option.
    const std::string exe = "C:\\Program Files\\VaraZOZ \xd0\xa2\xd0\xb5\xd1\x81\xd1\x82\\varazoz.exe";
    CHECK(platform::setStartAtLogin(true, exe, kEntry));
    CHECK_EQ(runValue(), L"\"" + platform::widen(exe) + L"\" --hidden");
    CHECK_EQ(platform::startAtLoginCommand(platform::widen(exe)), runValue());
    CHECK(platform::startAtLoginEnabled(kEntry));

    // Switched on again from a moved client: the value names the new place.
    const std::string moved = "D:\\Apps\\VaraZOZ\\varazoz.exe";
    CHECK(platform::setStartAtLogin(true, moved, kEntry));
    CHECK_EQ(runValue(), std::wstring(L"\"D:\\Apps\\VaraZOZ\\varazoz.exe\" --hidden"));

    CHECK(platform::setStartAtLogin(false, moved, kEntry));
    CHECK_EQ(runValue(), std::wstring(L"<missing>"));
    CHECK(!platform::startAtLoginEnabled(kEntry));
    // Off twice is still off, and succeeds.
    CHECK(platform::setStartAtLogin(false, moved, kEntry));

    // Removed by hand (regedit, a cleaner): reads as off.
    CHECK(platform::setStartAtLogin(true, exe, kEntry));
    CHECK_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kEntryW.c_str()), static_cast<LSTATUS>(ERROR_SUCCESS));
    CHECK(!platform::startAtLoginEnabled(kEntry));
}

TEST(startAtLoginFollowsTheSystemsListOfStartupApps)
{
    const CleanEntry clean;
    const std::string exe = "C:\\VaraZOZ\\varazoz.exe";
    CHECK(platform::setStartAtLogin(true, exe, kEntry));

    CHECK(markInSystemList(3)); // switched off there: the value stays, the entry does not start
    CHECK(!platform::startAtLoginEnabled(kEntry));
    CHECK(markInSystemList(2));
    CHECK(platform::startAtLoginEnabled(kEntry));

    // Switching on clears a switch-off made there; switching off leaves nothing of the entry.
    CHECK(markInSystemList(3));
    CHECK(platform::setStartAtLogin(true, exe, kEntry));
    CHECK(!approvedValueExists());
    CHECK(platform::startAtLoginEnabled(kEntry));
    CHECK(markInSystemList(2));
    CHECK(platform::setStartAtLogin(false, exe, kEntry));
    CHECK(!approvedValueExists());
    CHECK_EQ(runValue(), std::wstring(L"<missing>"));
}

TEST(startAtLoginRefusesPathsItCannotQuote)
{
    struct Case
    {
        const char *name;
        std::string executable;
    };
    const Case cases[] = {
        { "empty", "" },
        { "relative", "varazoz.exe" },
        { "quote in the path", "C:\\a\" --evil \"\\varazoz.exe" },
        { "line break in the path", "C:\\a\nb\\varazoz.exe" },
        { "invalid UTF-8", "C:\\\xff\\varazoz.exe" },
    };
    for (const Case &c : cases) {
        ROW(c.name);
        const CleanEntry clean;
        CHECK(!platform::setStartAtLogin(true, c.executable, kEntry));
        CHECK_EQ(runValue(), std::wstring(L"<missing>"));
        CHECK(!platform::startAtLoginEnabled(kEntry));
    }
}
