/*
 * Checks a scheme name: it must not be empty, must start with an ASCII letter, and may hold only
 * letters, digits, '+', '-' and '.'.
 */
#include "url_scheme.h"

namespace varazoz::platform {

namespace {
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}

bool isValidScheme(const std::string &scheme)
{
    if (scheme.empty() || !isAsciiLetter(scheme.front()))
        return false;
    for (const char c : scheme) {
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

} // namespace varazoz::platform
