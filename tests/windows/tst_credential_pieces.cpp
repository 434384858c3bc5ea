// The secure store's pieces in the real Windows credential store: a value far over the 2560 bytes one
// credential holds is kept in pieces (platform/secret_pieces.h) that each fit, read back whole, survives a
// write stopped after any of its steps, and leaves nothing behind when removed. The client writes its entries
// through its keychain library as generic credentials whose blob is the text's UTF-8; these tests carry out
// the same steps (pieces::writeSteps, pieces::removeSteps, in their order) with the credential API itself,
// since the keychain library (Qt) is not part of this program, and stop them after each step to see what
// reads back.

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

// The store's read: a plain entry as it is; a head with its pieces when they add up; else no value.
std::optional<std::string> readValue()
{
    const std::optional<std::string> entry = readEntry(kKey);
    if (!entry || !pieces::looksLikeHead(*entry))
        return entry;
    const std::optional<pieces::Head> head = pieces::parseHead(*entry);
    if (!head || !pieces::plausible(*head, pieces::kWindowsPieceBytes))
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

// What the store knows of the key before a write or a removal, from the key's entry as it looks now.
pieces::Before before()
{
    const std::optional<std::string> entry = readEntry(kKey);
    if (!entry || !pieces::looksLikeHead(*entry))
        return {};
    std::optional<pieces::Head> head = pieces::parseHead(*entry);
    if (head && !pieces::plausible(*head, pieces::kWindowsPieceBytes))
        head.reset();
    return pieces::Before { head, !head };
}

// Carries out the first `count` steps (all when there are fewer) through the credential API, as the store does
// through its keychain library. Every entry written fits one credential and is valid UTF-8 on its own.
void carryOut(const std::vector<pieces::Step> &steps, size_t count = SIZE_MAX)
{
    for (size_t i = 0; i < steps.size() && i < count; ++i) {
        const pieces::Step &step = steps[i];
        switch (step.kind) {
        case pieces::Step::Kind::write: {
            CHECK(step.value.size() <= pieces::kCredentialBlobLimit);
            CHECK(validUtf8(step.value)); // the keychain library decodes each entry as text on its own
            DWORD error = 0;
            if (!writeEntry(step.name, step.value, &error))
                CHECK_EQ(error, static_cast<DWORD>(0));
            break;
        }
        case pieces::Step::Kind::remove:
            removeEntry(step.name);
            break;
        case pieces::Step::Kind::removeRun: {
            size_t end = step.from;
            while (readEntry(pieces::pieceName(kKey, step.slot, end)))
                ++end;
            for (size_t index = end; index > step.from; --index)
                removeEntry(pieces::pieceName(kKey, step.slot, index - 1));
            break;
        }
        }
    }
}

void writeValue(const std::string &value, size_t steps = SIZE_MAX)
{
    carryOut(pieces::writeSteps(kKey, value, pieces::kWindowsPieceBytes, before()), steps);
}

// The index of the step that writes the key's own entry (the head, or the plain value).
size_t keyStep(const std::vector<pieces::Step> &steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == pieces::Step::Kind::write && steps[i].name == kKey)
            return i;
    }
    return SIZE_MAX;
}

// Every credential of this test run.
DWORD credentialsLeft()
{
    DWORD count = 0;
    PCREDENTIALW *found = nullptr;
    const std::wstring filter = target("*");
    if (CredEnumerateW(filter.c_str(), 0, &count, &found)) {
        CredFree(found);
        return count;
    }
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    return 0;
}

void removeAll()
{
    carryOut(pieces::removeSteps(kKey, before()));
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
    const std::vector<pieces::Step> steps = pieces::writeSteps(kKey, value, pieces::kWindowsPieceBytes, before());
    CHECK(keyStep(steps) >= 32); // at least 32 pieces come before the head
    carryOut(steps);
    const std::optional<std::string> read = readValue();
    CHECK(read.has_value());
    CHECK_EQ(read->size(), value.size());
    CHECK(*read == value);
    removeAll();
}

// A write stopped after each of its steps in turn (the client killed there): until the key's own entry is
// written, the key reads as the value before (or as none); from then on as the new value, never as a mix.
// A following write from the state left behind succeeds and leaves no stray credential.
TEST(credentialPiecesSurviveAWriteStoppedAfterAnyStep)
{
    struct Case
    {
        const char *name;
        std::string previous; // empty: the key held nothing
        std::string next;
    };
    const std::string large = nonAsciiText(16 * 1024, "previous");
    const Case cases[] = {
        { "a larger value over a smaller one", nonAsciiText(9 * 1024, "previous"), nonAsciiText(14 * 1024, "next") },
        { "a smaller value over a larger one", large, nonAsciiText(7 * 1024, "next") },
        { "a value where there was none", "", nonAsciiText(9 * 1024, "next") },
        { "a plain value over pieces", large, "{\"tag\":\"узел\"}" },
        { "pieces over a plain value", "{\"tag\":\"узел\"}", nonAsciiText(9 * 1024, "next") },
    };
    const std::string third = nonAsciiText(11 * 1024, "third");
    for (const Case &c : cases) {
        ROW(c.name);
        removeAll();
        if (!c.previous.empty())
            writeValue(c.previous);
        const std::vector<pieces::Step> steps = pieces::writeSteps(kKey, c.next, pieces::kWindowsPieceBytes, before());
        const size_t head = keyStep(steps);
        CHECK(head < steps.size());
        for (size_t stop = 0; stop <= steps.size(); ++stop) {
            ROW("stopped after " + std::to_string(stop) + " of " + std::to_string(steps.size()) + " steps");
            removeAll();
            if (!c.previous.empty())
                writeValue(c.previous);
            writeValue(c.next, stop);
            const std::optional<std::string> read = readValue();
            if (stop > head) {
                CHECK(read.has_value() && *read == c.next);
            } else if (c.previous.empty()) {
                CHECK(!read.has_value());
            } else {
                CHECK(read.has_value() && *read == c.previous);
            }
            // The next write, from whatever was left.
            writeValue(third);
            const std::optional<std::string> after = readValue();
            CHECK(after.has_value() && *after == third);
            const size_t thirdPieces = pieces::split(third, pieces::kWindowsPieceBytes).size();
            CHECK_EQ(credentialsLeft(), static_cast<DWORD>(thirdPieces + 1));
        }
    }
    removeAll();
}

// A removal stopped after any step reads as no value from its first step on (the key's own entry goes first);
// carried out to its end it leaves no credential of the key, the pieces of a torn write included.
TEST(credentialPiecesAreAllRemoved)
{
    const std::string value = nonAsciiText(20 * 1024, "removed");
    const std::string torn = nonAsciiText(8 * 1024, "torn");
    removeAll();
    writeValue(value);
    const std::vector<pieces::Step> steps = pieces::removeSteps(kKey, before());
    CHECK_EQ(keyStep(steps), SIZE_MAX);
    CHECK(steps.front().kind == pieces::Step::Kind::remove && steps.front().name == kKey);
    for (size_t stop = 0; stop <= steps.size(); ++stop) {
        ROW("stopped after " + std::to_string(stop) + " of " + std::to_string(steps.size()) + " steps");
        removeAll();
        writeValue(value);
        writeValue(torn, 3); // three pieces of a write that stopped there
        carryOut(pieces::removeSteps(kKey, before()), stop);
        const std::optional<std::string> read = readValue();
        if (stop == 0)
            CHECK(read.has_value() && *read == value);
        else
            CHECK(!read.has_value());
    }
    CHECK_EQ(credentialsLeft(), static_cast<DWORD>(0));
}
