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
// and digest reads as no value, never as a different one. The order of a write and of a removal is given here
// as a list of steps (writeSteps, removeSteps), which the client's store carries out through its keychain
// library and the Windows tests through the credential API, step by step.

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

// The largest value kept in pieces. A head that names more is damaged (or not ours) and reads as no value,
// so that no number in it is ever taken as a size to make room for.
inline constexpr std::size_t kMaxValueBytes = 16 * 1024 * 1024;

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

// The most pieces a value of at most kMaxValueBytes takes when cut into pieces of at most `pieceBytes`.
std::size_t maxPieces(std::size_t pieceBytes);
// Whether a head's numbers can describe a value that split(value, pieceBytes) cut: at most kMaxValueBytes,
// no more pieces than bytes and than maxPieces(pieceBytes), and no more bytes than the pieces can hold.
bool plausible(const Head &head, std::size_t pieceBytes);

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

// What a key's own entry held before a write or a removal, as far as the store knows.
struct Before
{
    std::optional<Head> head; // a head (its pieces not necessarily whole)
    bool damaged = false; // an entry that starts like a head but is none: either slot may hold pieces
};

// One operation on the entries of a key, in the order a write or a removal makes them.
struct Step
{
    enum class Kind {
        write, // `name` gets `value`
        remove, // `name` goes
        // The pieces of `slot` from index `from` on, up to the first one that is missing, go: the last one
        // first, so that a removal stopped part-way leaves pieces that still follow each other from the first
        // (the next run's search, which stops at the first gap, then finds them all).
        removeRun,
    };
    Kind kind = Kind::write;
    std::string name;
    std::string value;
    char slot = 'a';
    std::size_t from = 0;
};

// Writing `utf8` under `key`. A value that is stored plain is the key's entry itself; the pieces of what the
// key held before then go. A larger value: its pieces into the slot `before` does not name (slot a when there
// is no head), the head last, then the pieces that no head names any more: those past the new end in the new
// slot (left by a longer value or a torn write), and those of the other slot (the value replaced; both slots
// when the entry was damaged). Stopped after any step, the key reads as the previous value until the head is
// written and as the new one from then on.
std::vector<Step> writeSteps(std::string_view key, std::string_view utf8, std::size_t pieceBytes, const Before &before);

// Removing `key`: its own entry first, so that the value is gone at once, then every piece of both slots
// (those the head named, and any that a torn write left after them). A slot's pieces always go from the last
// to the first, for the reason given at removeRun.
std::vector<Step> removeSteps(std::string_view key, const Before &before);

} // namespace varazoz::platform::pieces
