#pragma once

// Who serves the single-instance socket. Qt-free; one file per platform.

#include <cstdint>
#include <string>

namespace varazoz::platform {

// Whether the process that serves the connected local socket `handle` (QLocalSocket::socketDescriptor())
// runs as the current user. A start checks this before it hands its link (which may carry a sign-in code) to
// the running client: on Windows pipe names are machine-wide, so another user could serve the name first.
// Linux: the peer's credentials (SO_PEERCRED). Windows: the pipe's server process
// (GetNamedPipeServerProcessId) and the user SID of its token. False, with `error` set, when it cannot be told.
bool localServerIsCurrentUser(std::intptr_t handle, std::string *error = nullptr);

#if defined(_WIN32)
// The second half of that check on Windows: whether the process `pid` runs as the user `userSid` (a PSID),
// by the user SID of its token. False, with `error` set, when the process or its token cannot be opened or
// read, or when it runs as anybody else. localServerIsCurrentUser hands it the pipe server's pid and the
// current user's SID; the tests hand it other users' SIDs, since a pipe served by another user cannot be made
// under one account.
bool processRunsAsUser(unsigned long pid, void *userSid, std::string *error = nullptr);
#endif

} // namespace varazoz::platform
