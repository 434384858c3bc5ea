// Windows side of owner-only files: a protected DACL that grants the current user alone, set when the file is
// created. Win32 API and the C++ standard library only.
#include "owner_only_file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <vector>

namespace varazoz::platform {

namespace {

std::error_code lastError()
{
    return { static_cast<int>(GetLastError()), std::system_category() };
}

// A security descriptor whose DACL holds one entry, full access for the user the client runs as, and
// inherits nothing from the folder.
class OwnerOnlySecurity
{
public:
    std::error_code build()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return lastError();
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        m_user.resize(size);
        const bool haveUser = size > 0 && GetTokenInformation(token, TokenUser, m_user.data(), size, &size);
        const std::error_code userError = haveUser ? std::error_code() : lastError();
        CloseHandle(token);
        if (!haveUser)
            return userError;
        PSID sid = reinterpret_cast<TOKEN_USER *>(m_user.data())->User.Sid;

        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        m_acl.resize(aclSize);
        auto *acl = reinterpret_cast<PACL>(m_acl.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
            return lastError();
        if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION)
            || !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE)
            || !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return lastError();
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return {};
    }

    SECURITY_ATTRIBUTES *attributes() { return &m_attributes; }

private:
    std::vector<unsigned char> m_user;
    std::vector<unsigned char> m_acl;
    SECURITY_DESCRIPTOR m_descriptor {};
    SECURITY_ATTRIBUTES m_attributes {};
};

HANDLE createFresh(const std::filesystem::path &path, std::error_code &error)
{
    OwnerOnlySecurity security;
    if ((error = security.build()))
        return INVALID_HANDLE_VALUE;
    // CreateFile applies security attributes only to a file it creates: an earlier file is removed first,
    // and CREATE_NEW refuses anything (a link included) that appeared under the name meanwhile.
    if (!DeleteFileW(path.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            error = { static_cast<int>(code), std::system_category() };
            return INVALID_HANDLE_VALUE;
        }
    }
    // Others may read while it is written (the core reads its configuration; the user and the problem report
    // read the core's log): who may open it at all is the DACL's matter.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, security.attributes(), CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        error = lastError();
    return file;
}

} // namespace

int createOwnerOnlyFile(const std::filesystem::path &path, std::error_code &error)
{
    error.clear();
    HANDLE file = createFresh(path, error);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = std::make_error_code(std::errc::too_many_files_open);
        CloseHandle(file);
        DeleteFileW(path.c_str());
    }
    return fd;
}

std::error_code writeOwnerOnlyFile(const std::filesystem::path &path, std::string_view data)
{
    std::error_code error;
    HANDLE file = createFresh(path, error);
    if (file == INVALID_HANDLE_VALUE)
        return error;
    const char *next = data.data();
    size_t left = data.size();
    while (left > 0 && !error) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, next, chunk, &written, nullptr))
            error = lastError();
        next += written;
        left -= written;
    }
    if (!CloseHandle(file) && !error)
        error = lastError();
    if (error)
        DeleteFileW(path.c_str());
    return error;
}

} // namespace varazoz::platform
