#pragma once

#include "secret_pieces.h"
#include "secure_store.h"

#include <QHash>

#include <cstddef>
#include <limits>
#include <memory>

namespace varazoz {

// Keeps values of any size in a store whose entries are limited in size (Windows Credential Manager holds at
// most 2560 bytes per credential): a value that fits stays one plain entry under its key, a larger one is
// kept as pieces under names of their own with a head under the key (platform/secret_pieces.h has the form).
//
// - A write that stops part-way (the client killed, the store failing) leaves the key reading as its previous
//   value: the pieces go to the slot the head does not name, and the head is written last.
// - A head whose pieces do not add up reads as no value, never as another value.
// - remove() deletes the key's entry first (so the value is gone at once), then every piece in both slots,
//   also those a torn write left behind.
// - An entry written before values were split (one plain entry) is read as it is: that is still the form of
//   a value that fits.
//
// Writing the value a key already holds (plain, or in pieces that the head describes by length and digest)
// rewrites nothing: the first connect of a run writes the configuration it fetched, which is usually the one
// stored. What a key holds is remembered from this object's own reads and writes (one client runs per user).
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
    // What this object knows a key's entry to hold: a head or, with no head, a plain value or nothing.
    // `broken`: a read found that the head's pieces do not add up.
    struct Layout
    {
        std::optional<platform::pieces::Head> head;
        bool broken = false;
    };
    QCoro::Task<> removePieces(QString key, char slot, std::size_t from, std::size_t known);

    std::shared_ptr<SecureStore> m_entries;
    std::size_t m_pieceBytes;
    // Shared with the calls in flight, which may outlive the store.
    std::shared_ptr<QHash<QString, Layout>> m_layouts;
};

} // namespace varazoz
