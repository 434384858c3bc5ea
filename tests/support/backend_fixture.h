#pragma once

// The real services wired as the client wires them, over a scripted loopback peer and an in-memory secure
// store, with shrunken time-outs and a private preferences store.

#include "api_client.h"
#include "http_peer.h"
#include "memory_secure_store.h"
#include "secure_storage_service.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace varazoz::test {

// Points the process-wide preferences store at a fresh temporary folder; call once per test process.
inline void usePrivatePreferences(QTemporaryDir &dir, const QString &application)
{
    QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-tests"));
    QCoreApplication::setApplicationName(application);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings().clear();
    QSettings().sync();
}

inline DeviceInfo testDevice()
{
    DeviceInfo device;
    device.osName = [] { return QStringLiteral("windows"); };
    device.osVersion = [] { return QStringLiteral("test OS 1.0"); };
    device.hostName = [] { return QStringLiteral("test-host"); };
    return device;
}

struct BackendFixture
{
    HttpPeer peer;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    SecureStorageService storage { store };
    std::unique_ptr<ApiClient> api;

    explicit BackendFixture(QUrl fallback = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort())))
    {
        Timing timing;
        timing.apiConnectTimeout = 400ms;
        timing.apiReceiveTimeout = 400ms;
        timing.onboardRetryDelay = 20ms;
        api = std::make_unique<ApiClient>(ApiClient::Options { peer.url(), fallback, timing, testDevice() });
    }
};

} // namespace varazoz::test
