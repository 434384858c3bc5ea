#include "piece_secure_store.h"

#include "backend_exception.h"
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

// The value of the pieces `head` names, or nothing when they do not add up to it. The head's numbers have
// been checked (plausible), so the count bounds what is read and kept.
QCoro::Task<std::optional<std::string>> readPieces(std::shared_ptr<SecureStore> entries, QString key, pieces::Head head)
{
    std::vector<std::string> parts;
    parts.reserve(head.count);
    for (std::size_t i = 0; i < head.count; ++i) {
        std::optional<QString> part = co_await entries->read(pieceKey(key, head.slot, i));
        if (!part)
            break;
        parts.push_back(utf8Of(*part));
    }
    co_return pieces::join(head, parts);
}

// The steps of a write or a removal, one after the other (secret_pieces.h says in which order and why).
QCoro::Task<> carryOut(std::shared_ptr<SecureStore> entries, QString key, std::vector<pieces::Step> steps)
{
    for (const pieces::Step &step : steps) {
        switch (step.kind) {
        case pieces::Step::Kind::write:
            co_await entries->write(QString::fromStdString(step.name), QString::fromStdString(step.value));
            break;
        case pieces::Step::Kind::remove:
            co_await entries->remove(QString::fromStdString(step.name));
            break;
        case pieces::Step::Kind::removeRun: {
            // Pieces are written from the first on and removed from the last, so the ones left follow each
            // other: found up to the first gap, then removed the last first.
            std::size_t end = step.from;
            while ((co_await entries->read(pieceKey(key, step.slot, end))).has_value())
                ++end;
            for (std::size_t i = end; i > step.from; --i)
                co_await entries->remove(pieceKey(key, step.slot, i - 1));
            break;
        }
        }
    }
}

} // namespace

PieceSecureStore::Turns::Turn::Turn(std::shared_ptr<Turns> turns, QString key)
    : m_turns(std::move(turns))
    , m_key(std::move(key))
{ }

PieceSecureStore::Turns::Turn::Turn(Turn &&other) noexcept
    : m_turns(std::move(other.m_turns))
    , m_key(std::move(other.m_key))
{ }

PieceSecureStore::Turns::Turn::~Turn()
{
    if (m_turns)
        m_turns->release(m_key);
}

bool PieceSecureStore::Turns::Awaiter::await_ready()
{
    if (turns->m_busy.contains(key))
        return false;
    turns->m_busy.insert(key, {});
    return true;
}

void PieceSecureStore::Turns::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    turns->m_busy[key].waiting.push_back(waiter);
}

void PieceSecureStore::Turns::release(const QString &key)
{
    const auto it = m_busy.find(key);
    if (it == m_busy.end())
        return;
    if (it->waiting.empty()) {
        m_busy.erase(it);
        return;
    }
    // The key stays busy: its turn passes to the operation that asked next, which goes on from here until
    // its first wait.
    const std::coroutine_handle<> next = it->waiting.front();
    it->waiting.pop_front();
    next.resume();
}

PieceSecureStore::PieceSecureStore(std::shared_ptr<SecureStore> entries, std::size_t pieceBytes)
    : m_entries(std::move(entries))
    , m_pieceBytes(pieceBytes)
    , m_layouts(std::make_shared<QHash<QString, Layout>>())
    , m_turns(std::make_shared<Turns>())
{ }

QCoro::Task<std::optional<QString>> PieceSecureStore::read(QString key)
{
    const auto layouts = m_layouts;
    const auto entries = m_entries;
    const std::size_t pieceBytes = m_pieceBytes;
    const Turns::Turn turn = co_await Turns::take(m_turns, key);

    std::optional<QString> entry = co_await entries->read(key);
    const std::string text = entry ? utf8Of(*entry) : std::string();
    if (!entry || !pieces::looksLikeHead(text)) {
        layouts->insert(key, Layout { {}, true });
        co_return entry;
    }
    const std::optional<pieces::Head> head = pieces::parseHead(text);
    if (!head || !pieces::plausible(*head, pieceBytes)) {
        qCWarning(lcBackend).noquote() << "secure store: the entry of" << key << "is damaged; it reads as no value";
        layouts->insert(key, Layout { pieces::Before { std::nullopt, true }, false });
        co_return std::nullopt;
    }
    const std::optional<std::string> value = co_await readPieces(entries, key, *head);
    layouts->insert(key, Layout { pieces::Before { head, false }, value.has_value() });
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
    const std::size_t pieceBytes = m_pieceBytes;
    const std::string utf8 = utf8Of(value);
    const bool plain = pieces::storedPlain(utf8, pieceBytes);
    if (!plain && utf8.size() > pieces::kMaxValueBytes) {
        throw SecureStoreException(QStringLiteral("secure store: write \"%1\" failed: %2 bytes are more than %3")
                                       .arg(key)
                                       .arg(utf8.size())
                                       .arg(pieces::kMaxValueBytes));
    }
    const Turns::Turn turn = co_await Turns::take(m_turns, key);

    // What the key holds now: known from this object's own work, else looked up (to pick the slot, to find
    // the pieces to remove, and to find the value already stored: the first connect of a run writes the
    // configuration it fetched, usually the one stored, and reading entries costs less than writing them).
    const auto names = [&](const Layout &layout) {
        const std::optional<pieces::Head> &head = layout.before.head;
        return head && head->bytes == utf8.size() && head->digest == pieces::digest(utf8);
    };
    Layout now;
    if (const auto it = layouts->constFind(key); it != layouts->cend()) {
        now = *it;
    } else {
        const std::optional<QString> entry = co_await entries->read(key);
        const std::string text = entry ? utf8Of(*entry) : std::string();
        if (entry && !pieces::looksLikeHead(text)) {
            if (*entry == value) {
                layouts->insert(key, Layout { {}, true });
                co_return; // already stored as this plain entry
            }
        } else if (entry) {
            std::optional<pieces::Head> head = pieces::parseHead(text);
            if (head && !pieces::plausible(*head, pieceBytes))
                head.reset();
            now.before = pieces::Before { head, !head };
            // A head that names this value: whether its pieces still hold it is seen only by reading them.
            if (!plain && names(now))
                now.whole = (co_await readPieces(entries, key, *head)) == utf8;
        }
    }
    if (!plain && now.whole && names(now)) {
        layouts->insert(key, now);
        co_return; // the pieces already hold this value
    }

    layouts->remove(key); // unknown until the write has finished
    const std::vector<pieces::Step> steps = pieces::writeSteps(key.toStdString(), utf8, pieceBytes, now.before);
    co_await carryOut(entries, key, steps);
    Layout written { {}, true };
    if (!plain) {
        const std::string name = key.toStdString();
        for (const pieces::Step &step : steps) {
            if (step.kind == pieces::Step::Kind::write && step.name == name)
                written.before.head = pieces::parseHead(step.value);
        }
    }
    layouts->insert(key, written);
}

QCoro::Task<> PieceSecureStore::remove(QString key)
{
    const auto layouts = m_layouts;
    const auto entries = m_entries;
    const Turns::Turn turn = co_await Turns::take(m_turns, key);

    const Layout old = layouts->value(key);
    layouts->remove(key);
    co_await carryOut(entries, key, pieces::removeSteps(key.toStdString(), old.before));
    layouts->insert(key, Layout { {}, true });
}

} // namespace varazoz
