/*
 * Reads the system's name, version and host name for the device headers through uname and
 * gethostname. Line breaks become spaces, so each value fits on one header line.
 */
#include "os_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace varazoz::platform {

namespace {

// Header values must stay on one line.
std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

std::string osVersionText()
{
    utsname info = {};
    // A failed uname gives an empty text.
    if (uname(&info) != 0)
        return {};
    return oneLine(std::string(info.sysname) + ' ' + info.release + ' ' + info.version);
}

std::string hostName()
{
#ifdef HOST_NAME_MAX
    char buffer[HOST_NAME_MAX + 1] = {};
#else
    char buffer[256] = {};
#endif
    // One byte is held back, so the zeroed buffer still ends in a terminator when the name fills
    // the rest.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return oneLine(buffer);
}

std::string deviceOsWord()
{
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#else
    // On other systems the word is the lower-cased kernel name, or "unix" when uname fails.
    utsname info = {};
    if (uname(&info) != 0)
        return "unix";
    std::string word(info.sysname);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return word;
#endif
}

} // namespace varazoz::platform
