#pragma once

#include "log_redaction.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace varazoz {

class ConfigProvider;
class VpnController;

// The secret values the client knows without waiting, as a redactor that hides them: the controller secret,
// the configuration in memory, the running core's configuration file (the free hour's is kept nowhere else)
// and the exit addresses seen. The configurations are read when they change (the provider has published, the
// core's file was written anew or removed), not at every use.
class KnownSecrets : public QObject
{
    Q_OBJECT
public:
    struct Dependencies
    {
        ConfigProvider *config = nullptr;
        // Its confirmed exit addresses.
        VpnController *vpn = nullptr;
        // While a core runs, its configuration file.
        std::function<QString()> coreConfigPath;
        // The secret that guards the core's controller API.
        QString controllerSecret;
    };

    explicit KnownSecrets(Dependencies deps, QObject *parent = nullptr);

    // Valid until the next call.
    const LogRedactor &redactor();

private:
    // What tells a rewritten configuration file from the one read last, without reading it.
    struct FileStamp
    {
        QString path;
        bool exists = false;
        qint64 size = 0;
        QDateTime modified;
        bool operator==(const FileStamp &other) const = default;
    };
    FileStamp coreConfigStamp() const;

    Dependencies m_deps;
    QSet<QString> m_exitAddresses;
    std::optional<LogRedactor> m_redactor; // none: to be built at the next use
    FileStamp m_readStamp;
};

} // namespace varazoz
