#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace varazoz {

// A per-user protected key-value store of texts. Failures are SecureStoreException; a missing key reads as
// nothing and removing a missing key succeeds.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace varazoz
