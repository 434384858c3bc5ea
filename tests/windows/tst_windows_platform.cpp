// Tests of the Windows platform layer (core child, owner-only files, termination requests, OS facts, link
// scheme registration, the command line). Built with mingw-w64 and run under Wine by `./dev windows-check`; the same program
// runs on Windows, where the checks that Wine cannot confirm are real failures.

#include "check.h"
#include "command_line.h"
#include "core_child.h"
#include "local_peer.h"
#include "os_info.h"
#include "owner_only_file.h"
#include "private_folder.h"
#include "termination_signals.h"
#include "test_process.h"
#include "url_scheme.h"
#include "wide_text_win.h"

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform = varazoz::platform;
using wintest::Child;
using wintest::Handle;
using wintest::StartAs;

namespace {

const DWORD kStartMs = 10000; // a helper's start under a cold Wine can take seconds
const DWORD kEndMs = 5000;

// ---- helpers ----------------------------------------------------------------------------------------------

std::filesystem::path scratchFolder()
{
    static const std::filesystem::path folder = [] {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        std::filesystem::path path
            = std::filesystem::path(temp) / (L"varazoz-windows-tests-" + std::to_wstring(GetCurrentProcessId()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

std::string readAll(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::string sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return "?";
    std::string result;
    for (const wchar_t *c = text; *c; ++c)
        result += static_cast<char>(*c);
    LocalFree(text);
    return result;
}

std::string currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const Handle hold(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    return sidText(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
}

struct AccessEntry
{
    std::string sid;
    ACCESS_MODE mode;
    DWORD mask;
};

struct FileSecurity
{
    bool read = false;
    bool protectedDacl = false;
    std::vector<AccessEntry> entries;
};

FileSecurity fileSecurity(const std::filesystem::path &path)
{
    FileSecurity result;
    // Read back through an open handle, as GetSecurityInfo sees the file.
    const Handle file(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return result;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(
            file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        result.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    if (dacl && GetExplicitEntriesFromAclW(dacl, &count, &entries) == ERROR_SUCCESS) {
        for (ULONG i = 0; i < count; ++i) {
            const TRUSTEE_W &trustee = entries[i].Trustee;
            result.entries.push_back(
                { trustee.TrusteeForm == TRUSTEE_IS_SID ? sidText(reinterpret_cast<PSID>(trustee.ptstrName)) : "?",
                    entries[i].grfAccessMode, entries[i].grfAccessPermissions });
        }
        LocalFree(entries);
    }
    LocalFree(descriptor);
    result.read = true;
    return result;
}

// A file readable by everyone, as a file left by someone else could be.
bool writeWorldReadableFile(const std::filesystem::path &path, const std::string &content)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes { sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE };
    const Handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    LocalFree(descriptor);
    DWORD written = 0;
    return file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr)
        && written == content.size();
}

bool keyExists(const std::wstring &path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The REG_SZ value `name` (nullptr: the default value) of HKCU\<path>; "<missing>" or "<type N>" otherwise.
std::wstring readString(const std::wstring &path, const wchar_t *name)
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    if (type != REG_SZ)
        return L"<type " + std::to_wstring(type) + L">";
    return buffer;
}

// Removes the test scheme's keys on the way in and out.
class SchemeKeys
{
public:
    explicit SchemeKeys(std::string scheme)
        : m_root(L"Software\\Classes\\" + platform::widen(scheme))
    {
        clear();
    }
    ~SchemeKeys() { clear(); }
    SchemeKeys(const SchemeKeys &) = delete;
    SchemeKeys &operator=(const SchemeKeys &) = delete;
    const std::wstring &root() const { return m_root; }

private:
    void clear() { RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str()); }
    std::wstring m_root;
};

// Delivers a console control event to `process` the way the console does: a new thread in that process runs
// kernel32's CtrlRoutine, which calls the process's handlers from the newest on until one returns TRUE (the
// last one, the default, ends the process). Returns once the handlers have run.
bool deliverConsoleEvent(HANDLE process, DWORD event)
{
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "CtrlRoutine")));
    if (!routine)
        return false;
    const Handle thread(CreateRemoteThread(
        process, nullptr, 0, routine, reinterpret_cast<void *>(static_cast<ULONG_PTR>(event)), 0, nullptr));
    return thread && WaitForSingleObject(thread.get(), kEndMs) == WAIT_OBJECT_0;
}

// The test program's own console handler, installed first and so called last: it keeps console events that
// no subscriber took from ending the test program, and counts them.
std::atomic<int> g_passedOn { 0 };

BOOL WINAPI passedOnHandler(DWORD)
{
    ++g_passedOn;
    return TRUE;
}

struct CallbackRecord
{
    std::atomic<int> calls { 0 };
    std::atomic<DWORD> thread { 0 };
};

void recordCall(void *context)
{
    auto *record = static_cast<CallbackRecord *>(context);
    record->thread = GetCurrentThreadId();
    ++record->calls;
}

class Subscription
{
public:
    Subscription(platform::TerminationCallback callback, void *context)
        : m_context(context)
        , m_active(platform::subscribeTermination(callback, context))
    { }
    ~Subscription() { end(); }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    bool active() const { return m_active; }
    void end()
    {
        if (m_active)
            platform::unsubscribeTermination(m_context);
        m_active = false;
    }

private:
    void *m_context;
    bool m_active;
};

const DWORD g_mainThread = GetCurrentThreadId();

std::unique_ptr<Child> startAdoptedCore(const std::wstring &mode, platform::CoreChild &hold)
{
    auto core = wintest::startHelper(mode, StartAs::Core);
    CHECK(core != nullptr);
    std::string error;
    CHECK(hold.adopt(core->native(), core->creation, &error));
    CHECK_EQ(error, std::string());
    CHECK(core->waitForOutput("ready", kStartMs));
    return core;
}

// ---- OS facts ---------------------------------------------------------------------------------------------

TEST(osFactsAreFilledIn)
{
    CHECK_EQ(platform::deviceOsWord(), std::string("windows"));

    const std::string version = platform::osVersionText();
    CHECK(!version.empty());
    CHECK(version.find_first_of("\r\n") == std::string::npos);
    // "<product name>" <major>.<minor> (Build <n>): the registry's product name and the real version.
    CHECK(version.size() > 2 && version.front() == '"');
    const size_t closing = version.find("\" ", 1);
    CHECK(closing != std::string::npos && closing > 1);
    const std::string numbers = version.substr(closing + 2);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    char end = 0;
    CHECK_EQ(std::sscanf(numbers.c_str(), "%u.%u (Build %u%c", &major, &minor, &build, &end), 4);
    CHECK_EQ(end, ')');
    CHECK(major >= 6 && build > 0);

    const std::string host = platform::hostName();
    CHECK(!host.empty());
    CHECK(host.find_first_of("\r\n") == std::string::npos);
}

// ---- owner-only files -------------------------------------------------------------------------------------

TEST(ownerOnlyFileGrantsTheCurrentUserAlone)
{
    const std::string user = currentUserSid();
    CHECK(!user.empty());
    const std::string content = "{\"outbounds\":[\"secret\"]}\n";
    struct Case
    {
        const char *name;
        bool viaDescriptor; // createOwnerOnlyFile (then written through the descriptor) or writeOwnerOnlyFile
        bool earlierFile; // a longer, world-readable file is in the way
    };
    const Case cases[] = {
        { "write, new", false, false },
        { "write, replaces a world-readable file", false, true },
        { "descriptor, new", true, false },
        { "descriptor, replaces a world-readable file", true, true },
    };
    for (const Case &c : cases) {
        ROW(c.name);
        const std::filesystem::path path = scratchFolder() / L"varazoz_singbox.json";
        std::filesystem::remove(path);
        if (c.earlierFile) {
            CHECK(writeWorldReadableFile(path, std::string(4096, 'x')));
            bool everyone = false;
            for (const AccessEntry &entry : fileSecurity(path).entries)
                everyone = everyone || entry.sid == "S-1-1-0";
            CHECK(everyone); // the read-back does see who may read a file
        }

        if (c.viaDescriptor) {
            std::error_code error;
            const int fd = platform::createOwnerOnlyFile(path, error);
            CHECK(fd >= 0);
            CHECK(!error);
            CHECK_EQ(
                _write(fd, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
            // The core's log is such a file: the user and the problem report read it while it is written.
            CHECK_EQ(readAll(path), content);
            CHECK_EQ(_close(fd), 0);
        } else {
            CHECK(!platform::writeOwnerOnlyFile(path, content));
        }

        CHECK_EQ(readAll(path), content);
        const FileSecurity security = fileSecurity(path);
        CHECK(security.read);
        bool userGranted = false;
        for (const AccessEntry &entry : security.entries) {
            ROW("entry " + entry.sid);
            CHECK_EQ(static_cast<int>(entry.mode), static_cast<int>(GRANT_ACCESS));
            if (entry.sid == user) {
                userGranted = true;
                CHECK_EQ(entry.mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
                continue;
            }
            // Wine keeps no DACL on a file: it reports one made from the Unix mode bits, with an entry for
            // SYSTEM always there and one for Everyone when others may read. So under Wine the check is that
            // nobody else appears (the Unix file is then closed to others).
            CHECK(wincheck::runningUnderWine() && entry.sid == "S-1-5-18");
        }
        CHECK(userGranted);
        if (!wincheck::runningUnderWine()) {
            CHECK_EQ(security.entries.size(), static_cast<size_t>(1));
            CHECK(security.protectedDacl); // nothing inherited from the folder
        }
        std::filesystem::remove(path);
    }
}

TEST(ownerOnlyFileReportsWhatItCannotDo)
{
    struct Case
    {
        const char *name;
        std::filesystem::path path;
        bool heldOpen; // an earlier file at `path` is held open by another handle without delete sharing
    };
    const Case cases[] = {
        { "missing folder", scratchFolder() / L"no-such-folder" / L"file.json", false },
        { "a folder in the way", scratchFolder(), false },
        { "earlier file held open", scratchFolder() / L"held.json", true },
    };
    for (const Case &c : cases) {
        ROW(c.name);
        Handle holder;
        if (c.heldOpen) {
            std::ofstream(c.path, std::ios::binary) << "earlier";
            holder = Handle(CreateFileW(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            CHECK(holder);
        }
        CHECK(static_cast<bool>(platform::writeOwnerOnlyFile(c.path, "new")));
        std::error_code error;
        CHECK_EQ(platform::createOwnerOnlyFile(c.path, error), -1);
        CHECK(static_cast<bool>(error));
        if (c.heldOpen) {
            holder.reset();
            CHECK_EQ(readAll(c.path), std::string("earlier")); // not half replaced
            std::filesystem::remove(c.path);
        }
    }
    CHECK(std::filesystem::is_directory(scratchFolder()));
}

// ---- link scheme ------------------------------------------------------------------------------------------

TEST(schemeKeysAreWrittenAndReadBack)
{
    const std::string scheme = "varazoz-windows-test";
    const SchemeKeys keys(scheme);
    // A path with spaces and Cyrillic letters: the keys hold it as UTF-16, exactly.
    const std::string first = "C:\\Program Files\\VaraZOZ \xd0\xa2\xd0\xb5\xd1\x81\xd1\x82\\varazoz.exe";
    const std::string moved = "D:\\Apps\\VaraZOZ\\varazoz.exe";

    CHECK(platform::registerUrlScheme(scheme, first));
    CHECK_EQ(readString(keys.root(), nullptr), std::wstring(L"URL:VaraZOZ"));
    CHECK_EQ(readString(keys.root(), L"URL Protocol"), std::wstring());
    CHECK_EQ(readString(keys.root() + L"\\DefaultIcon", nullptr), L"\"" + platform::widen(first) + L"\",0");
    // The link follows an option, so that it cannot be read as an option of its own.
    CHECK_EQ(readString(keys.root() + L"\\shell\\open\\command", nullptr),
        L"\"" + platform::widen(first) + L"\" --link \"%1\"");

    // Written again at every start: a moved client keeps receiving its links.
    CHECK(platform::registerUrlScheme(scheme, moved));
    CHECK_EQ(readString(keys.root() + L"\\shell\\open\\command", nullptr),
        L"\"" + platform::widen(moved) + L"\" --link \"%1\"");
    CHECK_EQ(readString(keys.root() + L"\\DefaultIcon", nullptr), L"\"" + platform::widen(moved) + L"\",0");
}

TEST(schemeRegistrationRefusesBadInput)
{
    const std::string exe = "C:\\VaraZOZ\\varazoz.exe";
    struct Case
    {
        const char *name;
        std::string scheme;
        std::string executable;
    };
    const Case cases[] = {
        { "empty scheme", "", exe },
        { "scheme starting with a digit", "1varazoz", exe },
        { "scheme with a space", "vara zoz", exe },
        { "scheme with a backslash (a subkey)", "varazoz-test\\shell", exe },
        { "scheme with a slash", "varazoz/test", exe },
        { "empty executable", "varazoz-test", "" },
        { "quote in the executable", "varazoz-test", "C:\\a\" \"--evil\\varazoz.exe" },
        { "line break in the executable", "varazoz-test", "C:\\a\nb\\varazoz.exe" },
        { "invalid UTF-8 in the executable", "varazoz-test", "C:\\\xff\\varazoz.exe" },
    };
    for (const Case &c : cases) {
        ROW(c.name);
        const SchemeKeys keys(c.scheme.empty() ? std::string("varazoz-test") : c.scheme);
        CHECK(!platform::registerUrlScheme(c.scheme, c.executable));
        CHECK(!keyExists(keys.root()));
        CHECK(!keyExists(L"Software\\Classes\\varazoz-test"));
    }
}

// ---- the single-instance pipe -----------------------------------------------------------------------------

TEST(pipeServerOfTheSameUserIsRecognised)
{
    const std::wstring name = L"\\\\.\\pipe\\varazoz-windows-test-" + std::to_wstring(GetCurrentProcessId());
    const Handle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    CHECK(server);
    const Handle client(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    CHECK(client);
    std::string error;
    const bool same = platform::localServerIsCurrentUser(reinterpret_cast<std::intptr_t>(client.get()), &error);
    if (!same && wincheck::runningUnderWine() && error.rfind("GetNamedPipeServerProcessId", 0) == 0)
        WINE_LIMIT("GetNamedPipeServerProcessId is not implemented");
    CHECK(same);
    CHECK_EQ(error, std::string());

    // Something that is not a pipe cannot be vouched for.
    const std::filesystem::path path = scratchFolder() / L"not-a-pipe";
    std::ofstream(path) << "x";
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    CHECK(file);
    error.clear();
    CHECK(!platform::localServerIsCurrentUser(reinterpret_cast<std::intptr_t>(file.get()), &error));
    CHECK(!error.empty());
}

// The owner check itself, past the pipe: the process runs as the user whose SID is asked about, or it is
// refused. Another user's server cannot be made under one account, so the other users are SIDs: a well-known
// one (LocalSystem, whose server would be a service) and a made-up account in a domain; and processes whose
// token cannot be read are refused too.
TEST(pipeServerOfAnotherUserIsRefused)
{
    std::vector<unsigned char> ours;
    {
        HANDLE raw = nullptr;
        CHECK(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
        const Handle token(raw);
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        ours.resize(size);
        CHECK(size > 0 && GetTokenInformation(token.get(), TokenUser, ours.data(), size, &size));
    }
    PSID ourSid = reinterpret_cast<TOKEN_USER *>(ours.data())->User.Sid;
    const unsigned long self = GetCurrentProcessId();
    std::string error;
    CHECK(platform::processRunsAsUser(self, ourSid, &error));
    CHECK_EQ(error, std::string());

    std::vector<unsigned char> system(SECURITY_MAX_SID_SIZE);
    DWORD systemSize = DWORD(system.size());
    CHECK(CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID stranger = nullptr;
    CHECK(AllocateAndInitializeSid(&nt, 5, SECURITY_NT_NON_UNIQUE, 1111, 2222, 3333, 1001, 0, 0, 0, &stranger));
    CHECK(!EqualSid(stranger, ourSid) && !EqualSid(system.data(), ourSid));
    {
        ROW("LocalSystem");
        error.clear();
        CHECK(!platform::processRunsAsUser(self, system.data(), &error));
        CHECK_EQ(error, "served by another user (pid " + std::to_string(self) + ")");
    }
    {
        ROW("another account (S-1-5-21-1111-2222-3333-1001)");
        error.clear();
        CHECK(!platform::processRunsAsUser(self, stranger, &error));
        CHECK_EQ(error, "served by another user (pid " + std::to_string(self) + ")");
    }
    FreeSid(stranger);
    {
        ROW("no SID");
        error.clear();
        CHECK(!platform::processRunsAsUser(self, nullptr, &error));
        CHECK(!error.empty());
    }
    // Pids that name no process one may open (the idle process, and one never handed out): no token to read.
    for (const unsigned long pid : { 0UL, 0xFFFFFFF0UL }) {
        ROW("pid " + std::to_string(pid));
        error.clear();
        CHECK(!platform::processRunsAsUser(pid, ourSid, &error));
        CHECK(error.rfind("OpenProcess", 0) == 0 || error.rfind("OpenProcessToken", 0) == 0);
    }
}

// ---- the command line -------------------------------------------------------------------------------------

TEST(commandLineTakesOnlyALinkOrTheHiddenStart)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> arguments;
        const char *link; // nullptr: refused
        bool hidden;
    };
    const Case cases[] = {
        { "nothing", {}, "", false },
        { "a link", { "varazoz://a?code=abc123" }, "varazoz://a?code=abc123", false },
        { "the registered form", { "--link", "VARAZOZ:a" }, "VARAZOZ:a", false },
        { "the start at login", { "--hidden" }, "", true },
        { "a link that closed its quotes early", { "--link", "varazoz://a", "-platformpluginpath", "\\\\h\\s" },
            nullptr, false },
        { "a Qt option", { "-platform", "windows" }, nullptr, false },
        { "another scheme", { "--link", "https://example.test/" }, nullptr, false },
        { "the scheme alone", { "varazoz" }, nullptr, false },
        { "--link alone", { "--link" }, nullptr, false },
        { "--hidden and a link", { "--hidden", "varazoz://a?code=abc123" }, nullptr, false },
        { "--hidden twice", { "--hidden", "--hidden" }, nullptr, false },
        { "--hidden in capitals", { "--HIDDEN" }, nullptr, false },
    };
    for (const Case &c : cases) {
        ROW(c.name);
        std::vector<const char *> argv { "varazoz.exe" };
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto line = platform::readCommandLine(int(argv.size()), argv.data(), "varazoz");
        CHECK_EQ(line.has_value(), c.link != nullptr);
        if (c.link) {
            CHECK_EQ(line->link, std::string(c.link));
            CHECK_EQ(line->startHidden, c.hidden);
        }
    }
}

// ---- the private folder -----------------------------------------------------------------------------------

TEST(runtimeFolderIsTheUsersTemp)
{
    std::error_code error;
    const std::filesystem::path folder = platform::userRuntimeFolder(error);
    CHECK(!error);
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring expected(temp);
    while (expected.size() > 3 && expected.back() == L'\\')
        expected.pop_back();
    CHECK_EQ(folder.wstring(), expected);
    const std::filesystem::path fresh = scratchFolder() / L"private";
    CHECK(!platform::ensurePrivateFolder(fresh));
    CHECK(std::filesystem::is_directory(fresh));
}

// ---- the core child ---------------------------------------------------------------------------------------

TEST(jobEndsTheCoreWhenTheClientsHandleCloses)
{
    auto core = wintest::startHelper(L"wait", StartAs::Core);
    CHECK(core != nullptr);
    // Created suspended: it runs no instruction before it is in its job.
    const DWORD suspendCount = SuspendThread(core->thread.get());
    ResumeThread(core->thread.get());
    CHECK_EQ(suspendCount, static_cast<DWORD>(1));

    auto hold = std::make_unique<platform::CoreChild>();
    CHECK(!hold->requestStop()); // nothing adopted yet: nothing to stop or kill
    CHECK(!hold->kill());
    std::string error;
    CHECK(hold->adopt(core->native(), core->creation, &error));
    CHECK_EQ(error, std::string());
    BOOL inJob = FALSE;
    CHECK(IsProcessInJob(core->process.get(), nullptr, &inJob));
    CHECK(inJob);
    CHECK(core->waitForOutput("ready", kStartMs)); // resumed

    hold.reset();
    CHECK(core->waitEnded(kEndMs));
}

TEST(jobEndsTheCoreWhenTheClientDies)
{
    struct Case
    {
        const char *name;
        const wchar_t *arguments;
        bool coreEnds;
    };
    const Case cases[] = {
        { "core adopted", L"client wait", true },
        { "control: core not adopted", L"client wait nojob", false },
    };
    for (const Case &c : cases) {
        ROW(c.name);
        auto client = wintest::startHelper(c.arguments, StartAs::Plain);
        CHECK(client != nullptr);
        ResumeThread(client->thread.get());
        CHECK(client->waitForOutput("\n", kStartMs));
        const std::string &output = client->output();
        const size_t at = output.find("child ");
        CHECK(at != std::string::npos);
        const DWORD corePid = static_cast<DWORD>(std::strtoul(output.c_str() + at + 6, nullptr, 10));
        CHECK(corePid != 0);
        const Handle core(
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, corePid));
        CHECK(core);
        CHECK_EQ(WaitForSingleObject(core.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

        CHECK(TerminateProcess(client->process.get(), 9)); // the client dies without a word
        CHECK(client->waitEnded(kEndMs));
        if (c.coreEnds) {
            CHECK_EQ(WaitForSingleObject(core.get(), kEndMs), static_cast<DWORD>(WAIT_OBJECT_0));
        } else {
            CHECK_EQ(WaitForSingleObject(core.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT));
            TerminateProcess(core.get(), 9);
        }
    }
}

TEST(adoptLetsTheCoreRunWhenItsJobCannotBeMade)
{
    auto core = wintest::startHelper(L"wait", StartAs::Core);
    CHECK(core != nullptr);
    platform::NativeChild native = core->native();
    native.process = nullptr; // no process handle to put into a job
    platform::CoreChild hold;
    std::string error;
    CHECK(!hold.adopt(native, core->creation, &error));
    CHECK(error.find("DuplicateHandle") != std::string::npos);
    CHECK(core->waitForOutput("ready", kStartMs)); // it runs all the same
}

TEST(coreRunsInAProcessGroupOfItsOwn)
{
    // A Ctrl+C typed at the client's console goes to every process attached to it; a process that leads a
    // group of its own ignores it (the client then ends the core in order).
    struct Case
    {
        const char *name;
        StartAs how;
        bool ctrlCArrives;
    };
    const Case cases[] = {
        { "core", StartAs::Core, false },
        { "control: a child in the client's group", StartAs::Plain, true },
    };
    for (const Case &c : cases) {
        ROW(c.name);
        auto child = wintest::startHelper(L"ctrl", c.how);
        CHECK(child != nullptr);
        ResumeThread(child->thread.get());
        CHECK(child->waitForOutput("ready", kStartMs));
        CHECK(deliverConsoleEvent(child->process.get(), CTRL_C_EVENT));
        CHECK_EQ(child->waitForOutput("event 0", c.ctrlCArrives ? kEndMs : 200), c.ctrlCArrives);
        CHECK(child->running());
    }
}

TEST(stopSequenceEndsACoreThatIgnoresTheRequest)
{
    // The engine's sequence with shortened time-outs: the stop request, a wait, TerminateProcess, a wait.
    const DWORD afterRequestMs = 300;
    const DWORD afterKillMs = 3000;
    platform::CoreChild hold;
    auto core = startAdoptedCore(L"ctrl", hold);
    const ULONGLONG started = GetTickCount64();
    const bool requested = hold.requestStop();
    CHECK(!(requested && core->waitEnded(afterRequestMs))); // it ignores the request
    CHECK(core->running());
    CHECK(hold.kill());
    CHECK(core->waitEnded(afterKillMs));
    CHECK(GetTickCount64() - started < afterRequestMs + afterKillMs);
    CHECK_EQ(core->exitCode(), static_cast<DWORD>(1)); // TerminateProcess's code, not a clean exit
}

TEST(stopRequestEndsTheCoreCleanly)
{
    platform::CoreChild hold;
    auto core = startAdoptedCore(L"ctrl-exit", hold);
    if (!hold.requestStop()) {
        // GenerateConsoleCtrlEvent fails under Wine 8 (ERROR_INVALID_HANDLE), with a shared console as well as
        // after AttachConsole.
        WINE_LIMIT("the stop request (CTRL_BREAK through the core's console) cannot be sent");
    }
    CHECK(core->waitEnded(3000));
    CHECK_EQ(core->exitCode(), static_cast<DWORD>(0));
    CHECK(core->output().find("event 1") != std::string::npos);
}

TEST(stopRequestKeepsTheClientsStandardHandles)
{
    // Borrowing the core's console for the request must not leave the client's standard handles pointing at
    // that console once it is let go (its output would go nowhere, or into whatever reuses the handle).
    platform::CoreChild hold;
    auto core = startAdoptedCore(L"ctrl", hold);
    const DWORD ids[] = { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE };
    HANDLE before[3] = {};
    DWORD typesBefore[3] = {};
    for (int i = 0; i < 3; ++i) {
        before[i] = GetStdHandle(ids[i]);
        typesBefore[i] = GetFileType(before[i]);
    }
    hold.requestStop();
    for (int i = 0; i < 3; ++i) {
        ROW("standard handle " + std::to_string(i));
        CHECK_EQ(GetStdHandle(ids[i]), before[i]);
        CHECK_EQ(GetFileType(GetStdHandle(ids[i])), typesBefore[i]);
    }
}

// ---- the client's termination requests --------------------------------------------------------------------

TEST(terminationCallbackTakesConsoleEvents)
{
    const DWORD events[] = { CTRL_C_EVENT, CTRL_BREAK_EVENT };
    for (const DWORD event : events) {
        ROW("event " + std::to_string(event));
        CallbackRecord record;
        const Subscription subscription(recordCall, &record);
        CHECK(subscription.active());
        const int passedOn = g_passedOn;
        CHECK(deliverConsoleEvent(GetCurrentProcess(), event));
        CHECK_EQ(record.calls.load(), 1);
        CHECK(record.thread != g_mainThread); // a system thread: the Qt side marshals the call
        CHECK_EQ(g_passedOn.load(), passedOn); // taken: the default handler would have ended the client
    }
}

TEST(newestSubscriberIsCalledAndTheLastOnePassesEventsOn)
{
    CallbackRecord first;
    CallbackRecord second;
    auto a = std::make_unique<Subscription>(recordCall, &first);
    auto b = std::make_unique<Subscription>(recordCall, &second);
    CHECK(a->active() && b->active());

    CHECK(deliverConsoleEvent(GetCurrentProcess(), CTRL_BREAK_EVENT));
    CHECK_EQ(first.calls.load(), 0);
    CHECK_EQ(second.calls.load(), 1);

    b.reset();
    CHECK(deliverConsoleEvent(GetCurrentProcess(), CTRL_BREAK_EVENT));
    CHECK_EQ(first.calls.load(), 1);
    CHECK_EQ(second.calls.load(), 1);

    // Without subscribers events go on to the earlier handlers, as before the first subscription.
    a.reset();
    const int passedOn = g_passedOn;
    CHECK(deliverConsoleEvent(GetCurrentProcess(), CTRL_BREAK_EVENT));
    CHECK_EQ(g_passedOn.load(), passedOn + 1);
    CHECK_EQ(first.calls.load(), 1);

    // And a new subscription takes them again.
    a = std::make_unique<Subscription>(recordCall, &first);
    CHECK(a->active());
    CHECK(deliverConsoleEvent(GetCurrentProcess(), CTRL_C_EVENT));
    CHECK_EQ(first.calls.load(), 2);
}

struct BlockingCallback
{
    Handle entered { CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    Handle release { CreateEventW(nullptr, TRUE, FALSE, nullptr) };
};

void blockInCallback(void *context)
{
    auto *blocking = static_cast<BlockingCallback *>(context);
    SetEvent(blocking->entered.get());
    WaitForSingleObject(blocking->release.get(), kEndMs);
}

DWORD WINAPI deliverBreakToSelf(void *)
{
    return deliverConsoleEvent(GetCurrentProcess(), CTRL_BREAK_EVENT) ? 0 : 1;
}

DWORD WINAPI unsubscribeBlocking(void *context)
{
    platform::unsubscribeTermination(context);
    return 0;
}

TEST(unsubscribeWaitsForARunningCallback)
{
    BlockingCallback blocking;
    CHECK(platform::subscribeTermination(blockInCallback, &blocking));
    const Handle event(CreateThread(nullptr, 0, deliverBreakToSelf, nullptr, 0, nullptr));
    CHECK_EQ(WaitForSingleObject(blocking.entered.get(), kEndMs), static_cast<DWORD>(WAIT_OBJECT_0));

    const Handle unsubscriber(CreateThread(nullptr, 0, unsubscribeBlocking, &blocking, 0, nullptr));
    const bool waitedForCallback = WaitForSingleObject(unsubscriber.get(), 200) == WAIT_TIMEOUT;
    SetEvent(blocking.release.get());
    CHECK(waitedForCallback);
    CHECK_EQ(WaitForSingleObject(unsubscriber.get(), kEndMs), static_cast<DWORD>(WAIT_OBJECT_0));
    CHECK_EQ(WaitForSingleObject(event.get(), kEndMs), static_cast<DWORD>(WAIT_OBJECT_0));
}

std::atomic<bool> g_stopFiring { false };

DWORD WINAPI fireBreaks(void *)
{
    while (!g_stopFiring)
        deliverConsoleEvent(GetCurrentProcess(), CTRL_BREAK_EVENT);
    return 0;
}

// Subscribes and unsubscribes for a second and a half, as often as it can.
DWORD WINAPI subscribeAndUnsubscribe(void *context)
{
    const ULONGLONG deadline = GetTickCount64() + 1500;
    while (GetTickCount64() < deadline) {
        if (platform::subscribeTermination(recordCall, context))
            platform::unsubscribeTermination(context);
    }
    return 0;
}

TEST(consoleEventsDuringSubscriptionChangesDoNotDeadlock)
{
    // The system calls console handlers under its own lock: a subscription change that holds the platform
    // layer's lock while it (un)registers the handler would wait for the system's lock the other way round.
    CallbackRecord record;
    g_stopFiring = false;
    const Handle firing(CreateThread(nullptr, 0, fireBreaks, nullptr, 0, nullptr));
    const Handle changing(CreateThread(nullptr, 0, subscribeAndUnsubscribe, &record, 0, nullptr));
    const bool finished = WaitForSingleObject(changing.get(), 15000) == WAIT_OBJECT_0;
    g_stopFiring = true;
    CHECK(finished);
    CHECK_EQ(WaitForSingleObject(firing.get(), kEndMs), static_cast<DWORD>(WAIT_OBJECT_0));
}

} // namespace

int main(int argc, char **argv)
{
    SetConsoleCtrlHandler(passedOnHandler, TRUE);
    const int rc = wincheck::runAll(argc > 1 ? argv[1] : "");
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
    return rc;
}
