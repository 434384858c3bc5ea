#pragma once

// The form in which the secure store keeps a value too large for one entry of the platform's credential store
// (Windows refuses a credential blob over 2560 bytes). Qt-free on purpose: the same code is compiled for the
// client and, with mingw-w64, for the Windows platform tests that run it against the real credential API.
//
// A value that fits stays one plain entry under its key, exactly as it always was. A larger value is cut into
// pieces of valid UTF-8, each its own entry ("<key>#a0", "<key>#a1", ... in slot a or b), and the key's own
// entry then holds a head: a line that starts with a control character no stored text starts with, and names
// the slot, the number of pieces, the value's length in bytes and a digest of it.
//
// Writing goes to the slot the current head does not name and writes the head last, so a write that stops
// half-way leaves the previous value readable; a head whose pieces are missing or do not add up to its length
// and digest reads as no value, never as a different one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varazoz::platform::pieces {

// CRED_MAX_CREDENTIAL_BLOB_SIZE: the largest value one Windows credential holds.
inline constexpr std::size_t kCredentialBlobLimit = 5 * 512;
// The size of one piece on Windows: under the limit with room to spare for any framing a keychain library
// adds around the bytes it is given.
inline constexpr std::size_t kWindowsPieceBytes = 2048;

struct Head
{
    char slot = 'a'; // 'a' or 'b'
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::uint64_t digest = 0;
};

// True when a stored entry is a head (or a damaged one): it starts with the head's marker.
bool looksLikeHead(std::string_view entry);
// The head an entry holds; nothing when the entry is not a well-formed head.
std::optional<Head> parseHead(std::string_view entry);
std::string headText(const Head &head);

// Whether a value is kept as one plain entry: it fits in `pieceBytes` and cannot be taken for a head.
bool storedPlain(std::string_view utf8, std::size_t pieceBytes);

// Cuts UTF-8 text into pieces of at most `maxBytes` bytes (at least 4), each ending on a character boundary,
// so that every piece is valid UTF-8 on its own when the whole is.
std::vector<std::string> split(std::string_view utf8, std::size_t maxBytes);

// FNV-1a over the bytes: tells a torn or mixed set of pieces from the value its head describes. (The
// credential store itself is what keeps other programs out; the digest is not meant to stop an attacker who
// can already write there.)
std::uint64_t digest(std::string_view bytes);

// The head for `utf8` cut into `count` pieces in `slot`.
Head describe(std::string_view utf8, char slot, std::size_t count);

// The value the pieces make up, or nothing when they do not match the head (too few, wrong length or digest).
std::optional<std::string> join(const Head &head, const std::vector<std::string> &pieces);

std::string pieceName(std::string_view key, char slot, std::size_t index);
inline char otherSlot(char slot)
{
    return slot == 'a' ? 'b' : 'a';
}

} // namespace varazoz::platform::pieces
