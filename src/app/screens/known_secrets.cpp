/*
 * Builds a LogRedactor from four sources: the controller secret, the provider's configuration, the
 * running core's configuration file and the confirmed exit addresses. The redactor is cached. The
 * cache is dropped when the provider changes or a new exit address arrives. redactor() rebuilds it
 * when it has been dropped or when the core file's path, existence, size or modification time
 * differ from the last read.
 */
#include "known_secrets.h"

#include "config_provider.h"
#include "vpn_controller.h"

#include <QFile>
#include <QFileInfo>

namespace varazoz {

KnownSecrets::KnownSecrets(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    if (m_deps.config)
        connect(m_deps.config, &ConfigProvider::changed, this, [this] { m_redactor.reset(); });
    if (m_deps.vpn) {
        connect(m_deps.vpn, &VpnController::exitAddressConfirmed, this, [this](const QString &address) {
            // A repeated address leaves the cache in place, so repeated confirmations cause no
            // rebuild.
            if (!m_exitAddresses.contains(address)) {
                m_exitAddresses.insert(address);
                m_redactor.reset();
            }
        });
    }
}

KnownSecrets::FileStamp KnownSecrets::coreConfigStamp() const
{
    FileStamp stamp;
    stamp.path = m_deps.coreConfigPath ? m_deps.coreConfigPath() : QString();
    if (stamp.path.isEmpty())
        return stamp;
    const QFileInfo file(stamp.path);
    stamp.exists = file.exists();
    if (stamp.exists) {
        stamp.size = file.size();
        stamp.modified = file.lastModified();
    }
    return stamp;
}

const LogRedactor &KnownSecrets::redactor()
{
    const FileStamp stamp = coreConfigStamp();
    if (m_redactor && stamp == m_readStamp)
        return *m_redactor;
    LogRedactor redactor;
    redactor.addSecret(m_deps.controllerSecret, QStringLiteral("secret"));
    if (m_deps.config && m_deps.config->hasResult())
        redactor.addConfiguration(m_deps.config->lastResult()->config().toUtf8());
    if (stamp.exists) {
        QFile running(stamp.path);
        if (running.open(QIODevice::ReadOnly))
            redactor.addConfiguration(running.readAll());
    }
    for (const QString &address : m_exitAddresses)
        redactor.addSecret(address, QStringLiteral("address"));
    m_redactor = std::move(redactor);
    // The stored stamp was taken before the file was read, so a file rewritten during the read
    // differs at the next call and is read again.
    m_readStamp = stamp;
    return *m_redactor;
}

} // namespace varazoz
