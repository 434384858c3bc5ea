#pragma once

#include "secret_pieces.h"
#include "secure_store.h"

#include <QHash>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>

namespace varazoz {

// Keeps values of any size in a store whose entries are limited in size (Windows Credential Manager holds at
// most 2560 bytes per credential): a value that fits stays one plain entry under its key, a larger one is
// kept as pieces under names of their own with a head under the key (platform/secret_pieces.h has the form
// and the order in which entries are written and removed).
//
// - Operations on one key (reads, writes, removals) take effect one at a time, whole, in the order they were
//   called: a read called after a write sees that write, and two writes never mix their pieces.
// - A write that stops part-way (the client killed, the store failing) leaves the key reading as its previous
//   value: the pieces go to the slot the head does not name, and the head is written last.
// - A head whose pieces do not add up, or whose numbers no value of ours can have, reads as no value, never as
//   another value.
// - remove() deletes the key's entry first (so the value is gone at once), then every piece in both slots,
//   also those a torn write left behind.
// - An entry written before values were split (one plain entry) is read as it is: that is still the form of
//   a value that fits.
//
// Writing the value a key already holds rewrites nothing: the first connect of a run writes the configuration
// it fetched, which is usually the one stored. For a value in pieces that holds only when the pieces are known
// to add up to it: this object wrote them, or read them whole (at the latest while looking before the write);
// a head alone does not say that its pieces are still there. What a key holds is remembered from this object's
// own reads and writes (one client runs per user). Values in pieces are at most pieces::kMaxValueBytes long.
class PieceSecureStore : public SecureStore
{
public:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    // `pieceBytes`: the largest entry written, in bytes of UTF-8.
    PieceSecureStore(std::shared_ptr<SecureStore> entries, std::size_t pieceBytes);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    // What this object knows a key's entry to hold. `before`: a head, a damaged entry, or (neither) a plain
    // value or nothing. `whole`: the pieces the head names are known to add up to its value.
    struct Layout
    {
        platform::pieces::Before before;
        bool whole = false;
    };

    // Hands out the turns of the operations on each key, one at a time, in the order they were asked for.
    class Turns
    {
    public:
        // Held while an operation runs; giving it up starts the next operation waiting for the key.
        class Turn
        {
        public:
            Turn(std::shared_ptr<Turns> turns, QString key);
            Turn(Turn &&other) noexcept;
            Turn &operator=(Turn &&) = delete;
            ~Turn();

        private:
            std::shared_ptr<Turns> m_turns;
            QString m_key;
        };

        struct Awaiter
        {
            std::shared_ptr<Turns> turns;
            QString key;
            bool await_ready();
            void await_suspend(std::coroutine_handle<> waiter);
            Turn await_resume() { return Turn(std::move(turns), std::move(key)); }
        };

        // co_await take(turns, key) gives the key's turn once every earlier operation on it has ended.
        static Awaiter take(std::shared_ptr<Turns> turns, QString key) { return Awaiter { std::move(turns), std::move(key) }; }

    private:
        void release(const QString &key);

        struct Queue
        {
            std::deque<std::coroutine_handle<>> waiting;
        };
        QHash<QString, Queue> m_busy; // a key is here while an operation on it runs
    };

    std::shared_ptr<SecureStore> m_entries;
    std::size_t m_pieceBytes;
    // Shared with the calls in flight, which may outlive the store.
    std::shared_ptr<QHash<QString, Layout>> m_layouts;
    std::shared_ptr<Turns> m_turns;
};

} // namespace varazoz
