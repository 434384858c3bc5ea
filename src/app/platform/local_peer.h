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

} // namespace varazoz::platform
