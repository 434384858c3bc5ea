/*
 * Accepts only four command-line shapes and hands back the link or the hidden flag, refusing
 * everything else so that no Qt option can slip through.
 */
#include "command_line.h"

#include <cstring>

namespace varazoz::platform {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isLinkOf(const char *argument, const std::string &scheme)
{
    // The argument must be longer than the scheme to hold the colon: with scheme "varazoz",
    // "VaRaZoZ:x" passes and "varazoz" alone fails.
    if (!argument || scheme.empty() || std::strlen(argument) <= scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (lower(argument[i]) != lower(scheme[i]))
            return false;
    }
    return argument[scheme.size()] == ':';
}

} // namespace

std::optional<CommandLine> readCommandLine(int argc, const char *const *argv, const std::string &scheme)
{
    if (argc <= 1)
        return CommandLine {};
    if (argc == 2 && std::strcmp(argv[1], kHiddenOption) == 0)
        return CommandLine { .link = {}, .startHidden = true };
    if (argc == 2 && isLinkOf(argv[1], scheme))
        return CommandLine { .link = argv[1] };
    if (argc == 3 && std::strcmp(argv[1], kLinkOption) == 0 && isLinkOf(argv[2], scheme))
        return CommandLine { .link = argv[2] };
    return std::nullopt;
}

} // namespace varazoz::platform
