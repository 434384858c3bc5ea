#pragma once

#include "secure_store.h"

namespace varazoz {

// The platform's secure store through qtkeychain (Credential Manager, the Secret Service, Keychain), opened
// with its default options and without the insecure plain-text fallback.
class KeychainStore : public SecureStore
{
public:
    explicit KeychainStore(QString service = QStringLiteral("VaraZOZ"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

} // namespace varazoz
