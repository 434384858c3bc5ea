#include "piece_secure_store.h"

#include "logging.h"

namespace varazoz {

namespace pieces = platform::pieces;

namespace {

QString pieceKey(const QString &key, char slot, std::size_t index)
{
    return QString::fromStdString(pieces::pieceName(key.toStdString(), slot, index));
}

std::string utf8Of(const QString &text)
{
    return text.toUtf8().toStdString();
}

} // namespace

PieceSecureStore::PieceSecureStore(std::shared_ptr<SecureStore> entries, std::size_t pieceBytes)
    : m_entries(std::move(entries))
    , m_pieceBytes(pieceBytes)
    , m_layouts(std::make_shared<QHash<QString, Layout>>())
{ }

QCoro::Task<std::optional<QString>> PieceSecureStore::read(QString key)
{
    const auto layouts = m_layouts;
    const auto entries = m_entries;
    std::optional<QString> entry = co_await entries->read(key);
    const std::string text = entry ? utf8Of(*entry) : std::string();
    if (!entry || !pieces::looksLikeHead(text)) {
        layouts->insert(key, Layout {});
        co_return entry;
    }
    const std::optional<pieces::Head> head = pieces::parseHead(text);
    if (!head) {
        qCWarning(lcBackend).noquote() << "secure store: the entry of" << key << "is damaged; it reads as no value";
        layouts->remove(key);
        co_return std::nullopt;
    }
    std::vector<std::string> parts;
    parts.reserve(head->count);
    for (std::size_t i = 0; i < head->count; ++i) {
        std::optional<QString> part = co_await entries->read(pieceKey(key, head->slot, i));
        if (!part)
            break;
        parts.push_back(utf8Of(*part));
    }
    std::optional<std::string> value = pieces::join(*head, parts);
    layouts->insert(key, Layout { head, !value.has_value() });
    if (!value) {
        qCWarning(lcBackend).noquote() << "secure store: the pieces of" << key
                                       << "do not match their head; it reads as no value";
        co_return std::nullopt;
    }
    co_return QString::fromStdString(*value);
}

QCoro::Task<> PieceSecureStore::write(QString key, QString value)
{
    const auto layouts = m_layouts;
    const auto entries = m_entries;
    const std::string utf8 = utf8Of(value);
    const bool plain = pieces::storedPlain(utf8, m_pieceBytes);

    // What the key holds now: known from this object's own work, else looked up (to pick the slot, to find
    // the pieces to remove, and to find the value already stored: the first connect of a run writes the
    // configuration it fetched, usually the one stored, and reading an entry costs less than writing it).
    std::optional<pieces::Head> oldHead;
    bool broken = false;
    bool damaged = false;
    if (const auto it = layouts->constFind(key); it != layouts->cend()) {
        oldHead = it->head;
        broken = it->broken;
    } else {
        const std::optional<QString> entry = co_await entries->read(key);
        const std::string text = entry ? utf8Of(*entry) : std::string();
        if (entry && !pieces::looksLikeHead(text) && *entry == value) {
            layouts->insert(key, Layout {});
            co_return; // already stored as this plain entry
        }
        oldHead = pieces::parseHead(text);
        damaged = !oldHead && pieces::looksLikeHead(text);
    }
    if (!plain && oldHead && !broken && oldHead->bytes == utf8.size() && oldHead->digest == pieces::digest(utf8))
        co_return; // the pieces already hold this value

    layouts->remove(key); // unknown until the write has finished
    std::optional<pieces::Head> head;
    if (plain) {
        co_await entries->write(key, value);
    } else {
        const char slot = oldHead ? pieces::otherSlot(oldHead->slot) : 'a';
        const std::vector<std::string> parts = pieces::split(utf8, m_pieceBytes);
        for (std::size_t i = 0; i < parts.size(); ++i)
            co_await entries->write(pieceKey(key, slot, i), QString::fromStdString(parts[i]));
        head = pieces::describe(utf8, slot, parts.size());
        co_await entries->write(key, QString::fromStdString(pieces::headText(*head)));
        // Pieces past the new end: left by a longer value or a torn write into this slot.
        co_await removePieces(key, slot, parts.size(), 0);
    }
    // The pieces of the value replaced (of both slots when its head was damaged).
    for (const char slot : { 'a', 'b' }) {
        if (head && head->slot == slot)
            continue;
        if (oldHead && oldHead->slot == slot)
            co_await removePieces(key, slot, 0, oldHead->count);
        else if (damaged)
            co_await removePieces(key, slot, 0, 0);
    }
    layouts->insert(key, Layout { head });
}

QCoro::Task<> PieceSecureStore::remove(QString key)
{
    const auto layouts = m_layouts;
    const auto entries = m_entries;
    const Layout old = layouts->value(key);
    layouts->remove(key);
    co_await entries->remove(key);
    // Every piece of both slots, also those of a write that stopped part-way in an earlier run.
    for (const char slot : { 'a', 'b' }) {
        const std::size_t known = old.head && old.head->slot == slot ? old.head->count : 0;
        co_await removePieces(key, slot, 0, known);
    }
    layouts->insert(key, Layout {});
}

// Removes the pieces [from, known) of a slot, then every further piece found, up to the first missing one
// (pieces are always written from the first on, so the ones a torn write left follow each other).
QCoro::Task<> PieceSecureStore::removePieces(QString key, char slot, std::size_t from, std::size_t known)
{
    const auto entries = m_entries;
    std::size_t i = from;
    for (; i < known; ++i)
        co_await entries->remove(pieceKey(key, slot, i));
    while ((co_await entries->read(pieceKey(key, slot, i))).has_value()) {
        co_await entries->remove(pieceKey(key, slot, i));
        ++i;
    }
}

} // namespace varazoz
