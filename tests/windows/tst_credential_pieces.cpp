// The secure store's pieces in the real Windows credential store: a value far over the 2560 bytes one
// credential holds is kept in pieces (platform/secret_pieces.h) that each fit, read back whole, survives a
// write torn half-way, and leaves nothing behind when removed. The client writes its entries through its
// keychain library as generic credentials whose blob is the text's UTF-8; these tests write them the same way
// with the credential API itself, since the keychain library (Qt) is not part of this program.

#include "check.h"
#include "secret_pieces.h"

#include <wincred.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pieces = varazoz::platform::pieces;

namespace {

const std::string kKey = "varazoz_singbox_config";

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), size);
    return result;
}

bool validUtf8(const std::string &text)
{
    return text.empty()
        || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0)
        > 0;
}

// One generic credential per entry, named after a service of this test run.
std::wstring target(const std::string &name)
{
    return L"VaraZOZ-test-" + std::to_wstring(GetCurrentProcessId()) + L"/" + wide(name);
}

bool writeEntry(const std::string &name, const std::string &blob, DWORD *error = nullptr)
{
    std::wstring targetName = target(name);
    std::wstring user = L"varazoz";
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = targetName.data();
    credential.UserName = user.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char *>(blob.data()));
    const bool written = CredWriteW(&credential, 0) != FALSE;
    if (error)
        *error = written ? 0 : GetLastError();
    return written;
}

std::optional<std::string> readEntry(const std::string &name)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target(name).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND)); // anything else is a failure
        return std::nullopt;
    }
    std::string blob(reinterpret_cast<const char *>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return blob;
}

void removeEntry(const std::string &name)
{
    if (!CredDeleteW(target(name).c_str(), CRED_TYPE_GENERIC, 0))
        CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

// The pieces of `value` in `slot`, the first `written` of them (all when it is larger).
std::vector<std::string> writePieces(const std::string &value, char slot, size_t written = SIZE_MAX)
{
    const std::vector<std::string> parts = pieces::split(value, pieces::kWindowsPieceBytes);
    for (size_t i = 0; i < parts.size() && i < written; ++i) {
        CHECK(parts[i].size() <= pieces::kCredentialBlobLimit);
        CHECK(validUtf8(parts[i])); // the keychain library decodes each entry as text on its own
        DWORD error = 0;
        if (!writeEntry(pieces::pieceName(kKey, slot, i), parts[i], &error))
            CHECK_EQ(error, static_cast<DWORD>(0));
    }
    return parts;
}

// The store's read: a plain entry as it is; a head with its pieces when they add up; else no value.
std::optional<std::string> readValue()
{
    const std::optional<std::string> entry = readEntry(kKey);
    if (!entry || !pieces::looksLikeHead(*entry))
        return entry;
    const std::optional<pieces::Head> head = pieces::parseHead(*entry);
    if (!head)
        return std::nullopt;
    std::vector<std::string> parts;
    for (size_t i = 0; i < head->count; ++i) {
        const std::optional<std::string> part = readEntry(pieces::pieceName(kKey, head->slot, i));
        if (!part)
            break;
        parts.push_back(*part);
    }
    return pieces::join(*head, parts);
}

void removeAll()
{
    removeEntry(kKey);
    for (const char slot : { 'a', 'b' }) {
        for (size_t i = 0; readEntry(pieces::pieceName(kKey, slot, i)); ++i)
            removeEntry(pieces::pieceName(kKey, slot, i));
    }
}

// About `bytes` of UTF-8 in Russian, Chinese and emoji (two, three and four bytes a character), so that the
// cuts between pieces fall inside characters unless they are made with care.
std::string nonAsciiText(size_t bytes, const std::string &tag)
{
    std::string text = "{\"tag\":\"" + tag + "\",\"note\":\"";
    const char *words[] = { "Германия ", "法兰克福 ", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA ", "узел-№7 ", "服务 " };
    for (size_t i = 0; text.size() < bytes; ++i)
        text += words[i % 5];
    return text + "\"}";
}

} // namespace

TEST(credentialRefusesABlobOverItsLimit)
{
    DWORD error = 0;
    const bool written = writeEntry(kKey, std::string(pieces::kCredentialBlobLimit + 1, 'x'), &error);
    removeEntry(kKey);
    if (written)
        WINE_LIMIT("Wine's credential store takes a blob over 2560 bytes; Windows refuses it");
    CHECK(error != 0);
    CHECK(writeEntry(kKey, std::string(pieces::kCredentialBlobLimit, 'x')));
    removeEntry(kKey);
}

TEST(credentialPiecesHoldA64KbNonAsciiValue)
{
    removeAll();
    const std::string value = nonAsciiText(64 * 1024, "first");
    CHECK(!pieces::storedPlain(value, pieces::kWindowsPieceBytes));
    const std::vector<std::string> parts = writePieces(value, 'a');
    CHECK(parts.size() >= 32);
    CHECK(writeEntry(kKey, pieces::headText(pieces::describe(value, 'a', parts.size()))));
    const std::optional<std::string> read = readValue();
    CHECK(read.has_value());
    CHECK_EQ(read->size(), value.size());
    CHECK(*read == value);
    removeAll();
}

TEST(credentialPiecesSurviveATornWrite)
{
    removeAll();
    const std::string previous = nonAsciiText(64 * 1024, "previous");
    const std::string next = nonAsciiText(48 * 1024, "next");
    const std::vector<std::string> previousParts = writePieces(previous, 'a');
    CHECK(writeEntry(kKey, pieces::headText(pieces::describe(previous, 'a', previousParts.size()))));
    {
        ROW("stopped among the pieces: the head still names the previous value");
        writePieces(next, 'b', 5);
        const std::optional<std::string> read = readValue();
        CHECK(read.has_value() && *read == previous);
    }
    {
        ROW("a head that names pieces not all written reads as no value, not as a mix");
        const size_t count = pieces::split(next, pieces::kWindowsPieceBytes).size();
        CHECK(writeEntry(kKey, pieces::headText(pieces::describe(next, 'b', count))));
        CHECK(!readValue().has_value());
    }
    {
        ROW("written to the end, the new value reads whole");
        writePieces(next, 'b');
        const std::optional<std::string> read = readValue();
        CHECK(read.has_value() && *read == next);
    }
    removeAll();
}

TEST(credentialPiecesAreAllRemoved)
{
    removeAll();
    const std::string value = nonAsciiText(64 * 1024, "removed");
    const std::vector<std::string> parts = writePieces(value, 'a');
    CHECK(writeEntry(kKey, pieces::headText(pieces::describe(value, 'a', parts.size()))));
    writePieces(nonAsciiText(8 * 1024, "torn"), 'b', 3); // left by a torn write
    removeAll();
    CHECK(!readValue().has_value());
    for (const char slot : { 'a', 'b' })
        CHECK(!readEntry(pieces::pieceName(kKey, slot, 0)).has_value());
    DWORD count = 0;
    PCREDENTIALW *found = nullptr;
    const std::wstring filter = target("*");
    if (CredEnumerateW(filter.c_str(), 0, &count, &found)) {
        CredFree(found);
        CHECK_EQ(count, static_cast<DWORD>(0));
    } else {
        CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    }
}
