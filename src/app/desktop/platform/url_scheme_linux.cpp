#include "url_scheme.h"

namespace varazoz::platform {

// The desktop file installed with the client (share/applications/varazoz.desktop, Exec=varazoz %u) is the
// registration. Writing the user's handler choice at every start would override a choice the user made in the
// desktop environment, so nothing happens here.
bool registerUrlScheme(const std::string &scheme, const std::string &executablePath)
{
    return isValidScheme(scheme) && !executablePath.empty();
}

} // namespace varazoz::platform
