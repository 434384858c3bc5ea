// Windows side of the single-instance server check. Plain Win32 and the standard library only, so that it
// builds with mingw-w64 as well as with MSVC.
#include "local_peer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <vector>

namespace varazoz::platform {

namespace {

// Lets Handle close a process or token handle when it goes out of scope.
struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle)
            CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string lastError(const char *what)
{
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// The TOKEN_USER of `process`, in a buffer; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process, std::string *error)
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        if (error)
            *error = lastError("OpenProcessToken");
        return {};
    }
    const Handle token(raw);
    DWORD size = 0;
    // The first call only reports the size the TOKEN_USER needs, so its failure is expected; a
    // size of zero means the token could not be read at all.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        if (error)
            *error = lastError("GetTokenInformation");
        return {};
    }
    return buffer;
}

} // namespace

bool processRunsAsUser(unsigned long pid, void *userSid, std::string *error)
{
    // This is the least process right that still allows the OpenProcessToken call in tokenUser.
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        if (error)
            *error = lastError("OpenProcess");
        return false;
    }
    const std::vector<unsigned char> theirs = tokenUser(process.get(), error);
    // tokenUser has already set error.
    if (theirs.empty())
        return false;
    // A null or malformed SID counts as another user rather than being compared.
    const bool same = userSid && IsValidSid(userSid)
        && EqualSid(reinterpret_cast<const TOKEN_USER *>(theirs.data())->User.Sid, userSid);
    if (!same && error)
        *error = "served by another user (pid " + std::to_string(pid) + ")";
    return same;
}

bool localServerIsCurrentUser(std::intptr_t handle, std::string *error)
{
    ULONG pid = 0;
    // The handle is the client end of the pipe; the call asks which process serves it.
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(handle), &pid)) {
        if (error)
            *error = lastError("GetNamedPipeServerProcessId");
        return false;
    }
    // The buffer stays alive until processRunsAsUser returns, because the SID pointer handed to it
    // points into this buffer.
    const std::vector<unsigned char> ours = tokenUser(GetCurrentProcess(), error);
    if (ours.empty())
        return false;
    return processRunsAsUser(pid, reinterpret_cast<const TOKEN_USER *>(ours.data())->User.Sid, error);
}

} // namespace varazoz::platform
