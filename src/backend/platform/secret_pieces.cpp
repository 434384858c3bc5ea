// The C++ standard library only: compiled for the client and, with mingw-w64, for the Windows platform tests.
#include "secret_pieces.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace varazoz::platform::pieces {

namespace {

// U+001F (unit separator): no token, configuration or subscription text starts with it. A plain value that
// does is stored in pieces, so an entry that starts with it is always a head.
constexpr char kMarker = '\x1f';
constexpr std::string_view kTag = "\x1fvarazoz-pieces/1 ";

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

bool looksLikeHead(std::string_view entry)
{
    return !entry.empty() && entry.front() == kMarker;
}

std::optional<Head> parseHead(std::string_view entry)
{
    if (entry.substr(0, kTag.size()) != kTag)
        return std::nullopt;
    const std::string rest(entry.substr(kTag.size()));
    char slot = 0;
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    unsigned long long digestValue = 0;
    int consumed = 0;
    if (std::sscanf(rest.c_str(), "%c %llu %llu %16llx%n", &slot, &count, &bytes, &digestValue, &consumed) != 4
        || static_cast<std::size_t>(consumed) != rest.size() || (slot != 'a' && slot != 'b') || count == 0
        || bytes == 0 || bytes > kMaxValueBytes || count > bytes)
        return std::nullopt;
    return Head { slot, static_cast<std::size_t>(count), static_cast<std::size_t>(bytes),
        static_cast<std::uint64_t>(digestValue) };
}

std::string headText(const Head &head)
{
    char numbers[96] = {};
    std::snprintf(numbers, sizeof numbers, "%c %llu %llu %016llx", head.slot,
        static_cast<unsigned long long>(head.count), static_cast<unsigned long long>(head.bytes),
        static_cast<unsigned long long>(head.digest));
    return std::string(kTag) + numbers;
}

std::size_t maxPieces(std::size_t pieceBytes)
{
    // split() cuts at most 3 bytes short of `pieceBytes` (to end on a character), and never below 4.
    const std::size_t least = pieceBytes < 4 ? 1 : std::min(pieceBytes, kMaxValueBytes) - 3;
    return kMaxValueBytes / least + 1;
}

bool plausible(const Head &head, std::size_t pieceBytes)
{
    if (head.count == 0 || head.bytes == 0 || head.bytes > kMaxValueBytes || head.count > head.bytes
        || head.count > maxPieces(pieceBytes))
        return false;
    // No more bytes than `count` pieces of `pieceBytes` hold (divided rather than multiplied: no overflow).
    const std::size_t perPiece = (head.bytes + head.count - 1) / head.count;
    return perPiece <= std::max<std::size_t>(pieceBytes, 4);
}

bool storedPlain(std::string_view utf8, std::size_t pieceBytes)
{
    return utf8.size() <= pieceBytes && !looksLikeHead(utf8);
}

std::vector<std::string> split(std::string_view utf8, std::size_t maxBytes)
{
    if (maxBytes < 4)
        maxBytes = 4; // one character of UTF-8 takes up to 4 bytes
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t end = utf8.size();
        if (utf8.size() - at > maxBytes) {
            end = at + maxBytes;
            // Back up to the first byte of the character that would be cut.
            while (end > at && isContinuation(static_cast<unsigned char>(utf8[end])))
                --end;
            if (end == at) // not UTF-8 at all: cut where the size says
                end = at + maxBytes;
        }
        result.emplace_back(utf8.substr(at, end - at));
        at = end;
    }
    return result;
}

std::uint64_t digest(std::string_view bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

Head describe(std::string_view utf8, char slot, std::size_t count)
{
    return Head { slot, count, utf8.size(), digest(utf8) };
}

std::optional<std::string> join(const Head &head, const std::vector<std::string> &pieces)
{
    if (pieces.size() != head.count)
        return std::nullopt;
    std::string value;
    value.reserve(head.bytes);
    for (const std::string &piece : pieces) {
        if (piece.empty())
            return std::nullopt;
        value += piece;
    }
    if (value.size() != head.bytes || digest(value) != head.digest)
        return std::nullopt;
    return value;
}

std::string pieceName(std::string_view key, char slot, std::size_t index)
{
    return std::string(key) + '#' + slot + std::to_string(index);
}

namespace {

Step writing(std::string name, std::string value)
{
    Step step;
    step.kind = Step::Kind::write;
    step.name = std::move(name);
    step.value = std::move(value);
    return step;
}

Step removing(std::string name)
{
    Step step;
    step.kind = Step::Kind::remove;
    step.name = std::move(name);
    return step;
}

Step removingRun(char slot, std::size_t from)
{
    Step step;
    step.kind = Step::Kind::removeRun;
    step.slot = slot;
    step.from = from;
    return step;
}

// Every piece of `slot`, from the last to the first: any that follow the ones `before` names (left by a torn
// write), then those.
void removeSlot(std::vector<Step> &steps, std::string_view key, char slot, const Before &before)
{
    const std::size_t known = before.head && before.head->slot == slot ? before.head->count : 0;
    steps.push_back(removingRun(slot, known));
    for (std::size_t i = known; i > 0; --i)
        steps.push_back(removing(pieceName(key, slot, i - 1)));
}

} // namespace

std::vector<Step> writeSteps(std::string_view key, std::string_view utf8, std::size_t pieceBytes, const Before &before)
{
    std::vector<Step> steps;
    if (storedPlain(utf8, pieceBytes)) {
        steps.push_back(writing(std::string(key), std::string(utf8)));
        for (const char slot : { 'a', 'b' }) {
            if ((before.head && before.head->slot == slot) || before.damaged)
                removeSlot(steps, key, slot, before);
        }
        return steps;
    }
    const char slot = before.head ? otherSlot(before.head->slot) : 'a';
    const std::vector<std::string> parts = split(utf8, pieceBytes);
    for (std::size_t i = 0; i < parts.size(); ++i)
        steps.push_back(writing(pieceName(key, slot, i), parts[i]));
    steps.push_back(writing(std::string(key), headText(describe(utf8, slot, parts.size()))));
    steps.push_back(removingRun(slot, parts.size()));
    const char other = otherSlot(slot);
    if ((before.head && before.head->slot == other) || before.damaged)
        removeSlot(steps, key, other, before);
    return steps;
}

std::vector<Step> removeSteps(std::string_view key, const Before &before)
{
    std::vector<Step> steps;
    steps.push_back(removing(std::string(key)));
    for (const char slot : { 'a', 'b' })
        removeSlot(steps, key, slot, before);
    return steps;
}

} // namespace varazoz::platform::pieces
