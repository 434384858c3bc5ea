/*
 * Creates, removes and reads the XDG autostart entry that starts the client hidden. entryPath()
 * joins autostartFolder() with the entry name. setStartAtLogin() checks the executable path,
 * quotes it with execArgument() and writes the file through a temporary that is renamed into
 * place. startAtLoginEnabled() scans only the [Desktop Entry] group for the keys that switch an
 * entry off.
 */
#include "start_at_login.h"

#include "command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace varazoz::platform {

namespace {

namespace fs = std::filesystem;

// Walks the bytes as UTF-8 sequences and refuses truncated, overlong or out-of-range ones and
// surrogates. For example, the bytes C0 80 decode to 0, below the two-byte minimum 0x80, so they
// fail.
bool isUtf8(const std::string &text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned minimum = 0;
        unsigned value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, value = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // These are the upper limit of Unicode and the surrogate range D800–DFFF, which UTF-8 may
        // not encode.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

fs::path entryPath(const std::string &entry)
{
    const std::string folder = autostartFolder();
    // An empty path tells callers there is no folder to use.
    return folder.empty() ? fs::path() : fs::path(folder) / (entry + ".desktop");
}

std::string trimmed(const std::string &text)
{
    // Only blanks, tabs and carriage returns are stripped, so a file with CRLF line ends still
    // reads.
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

} // namespace

std::string autostartFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules ask.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return (fs::path(config) / "autostart").string();
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return (fs::path(home) / ".config" / "autostart").string();
    return {};
}

std::string execArgument(const std::string &argument)
{
    if (!isUtf8(argument))
        return {};
    // Inside double quotes the reserved " ` $ \ take a backslash; a percent sign is a field code unless
    // doubled; and every backslash of the result is doubled once more, because a string value's own escapes
    // are undone before the Exec rules are applied.
    std::string quoted = "\"";
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters and DEL cannot be written in an Exec line, so the whole argument is
        // refused.
        if (byte < 0x20 || byte == 0x7F)
            return {};
        // Worked example: a"b%c becomes "a\\"b%%c", and one backslash becomes four.
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        else if (c == '\\')
            quoted += "\\\\\\";
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool startAtLoginEnabled(const std::string &entry)
{
    const fs::path path = entryPath(entry);
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error))
        return false;
    std::ifstream in(path);
    if (!in)
        return false;
    // Keys count only inside [Desktop Entry]; keys under any other group header are skipped.
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        // Values are compared exactly, so Hidden=True does not switch the entry off.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    // An entry with none of the switch-off keys reads as on.
    return true;
}

bool setStartAtLogin(bool enabled, const std::string &executablePath, const std::string &entry)
{
    const fs::path path = entryPath(entry);
    if (path.empty())
        return false;
    std::error_code error;
    if (!enabled) {
        fs::remove(path, error);
        // Removing an entry that is not there is not an error, so switching off an absent entry
        // returns true.
        return !error && !fs::exists(path, error);
    }

    // A relative path is refused, as the header requires an absolute one.
    if (executablePath.empty() || executablePath.front() != '/')
        return false;
    const std::string program = execArgument(executablePath);
    if (program.empty())
        return false;
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=VaraZOZ\n"
         << "Comment=Starts VaraZOZ in the tray when you log in\n"
         << "Exec=" << program << ' ' << kHiddenOption << '\n'
         << "Icon=varazoz\n"
         << "Terminal=false\n";

    // Written beside the entry and renamed over it: a reader never sees half a file.
    fs::create_directories(path.parent_path(), error);
    if (error)
        return false;
    // The process id keeps two clients writing at the same time off each other's temporary file.
    const fs::path temporary = path.string() + ".new-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        out.flush();
        // A failed write leaves the old entry untouched and removes the half-written temporary.
        if (!out) {
            out.close();
            fs::remove(temporary, error);
            return false;
        }
    }
    // The rename replaces any existing entry in one step.
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace varazoz::platform
