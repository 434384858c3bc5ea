/*
 * Asks the kernel for the credentials of the socket's peer and accepts the peer only when its user
 * id equals this process's effective user id.
 */
#include "local_peer.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace varazoz::platform {

bool localServerIsCurrentUser(std::intptr_t handle, std::string *error)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(handle), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    if (peer.uid != ::geteuid()) {
        if (error)
            *error = "served by user " + std::to_string(peer.uid);
        return false;
    }
    return true;
}

} // namespace varazoz::platform
