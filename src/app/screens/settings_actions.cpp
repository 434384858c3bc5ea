/*
 * Carries out the settings screen's actions: comparing versions and building the download link for
 * the update check, opening links from the backend under scheme rules, and running the profile
 * refresh and the update check, whose results appear in the shared message area.
 */
#include "settings_actions.h"

#include "api_client.h"
#include "logging.h"
#include "messages.h"
#include "outcome.h"
#include "start_task.h"
#include "vpn_controller.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <exception>

namespace varazoz {

SettingsActions::SettingsActions(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_vpn(deps.vpn)
    , m_api(deps.api)
    , m_messages(deps.messages)
    , m_timing(deps.timing)
    , m_installedVersion(deps.installedVersion.isEmpty() ? QStringLiteral(VARAZOZ_VERSION) : deps.installedVersion)
{
}

QList<qint64> SettingsActions::versionNumbers(const QString &version)
{
    static const QRegularExpression notDigit(QStringLiteral("[^0-9]"));
    QList<qint64> numbers;
    // Example: "1.2.3-beta" splits into "1", "2" and "3-beta", which becomes 3, giving [1, 2, 3];
    // a piece with no digits counts as 0.
    for (QString piece : version.split(QLatin1Char('.'))) {
        piece.remove(notDigit);
        bool ok = false;
        const qint64 number = piece.toLongLong(&ok);
        numbers << (ok ? number : 0);
    }
    return numbers;
}

bool SettingsActions::isNewer(const QString &latest, const QString &installed)
{
    const QList<qint64> a = versionNumbers(latest);
    const QList<qint64> b = versionNumbers(installed);
    // Components are compared in order, a missing installed one counting as 0: "1.10" is newer
    // than "1.9", "1.2.1" is newer than "1.2", and "1.2" against "1.2.0" is not.
    for (qsizetype i = 0; i < a.size(); ++i) {
        const qint64 other = i < b.size() ? b[i] : 0;
        if (a[i] != other)
            return a[i] > other;
    }
    return false;
}

QString SettingsActions::downloadLink(const QString &url, const QString &version)
{
    if (url.endsWith(QLatin1Char('/')))
        return url + QStringLiteral("VaraZOZ-") + version + QStringLiteral("-Windows.zip");
    return url;
}

bool SettingsActions::isOpenableLink(const QString &link)
{
    // The link comes from the backend: only an https address goes to the system, never a file, a program,
    // another scheme's handler or a download that anyone on the way could replace. Plain http is accepted
    // for a loopback address only (the local stand-in backend).
    const QUrl url(link, QUrl::StrictMode);
    // An empty host rules out file URLs and relative references even when they parse.
    if (link.isEmpty() || !url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

bool SettingsActions::openLink(const QString &link)
{
    if (!isOpenableLink(link)) {
        qCDebug(lcApp) << "download link not opened: not an https address";
        return false;
    }
    return QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}

void SettingsActions::refreshProfile(const QString &updatedText, const QString &failedText)
{
    // Without a controller there is nothing to refresh, and the failure text shows at once.
    if (!m_vpn) {
        if (m_messages)
            m_messages->show(failedText);
        return;
    }
    startTask(
        this, m_vpn->refreshProfile(),
        [this, updatedText] {
            if (m_messages)
                m_messages->show(updatedText);
        },
        [this, failedText](const std::exception_ptr &failure) {
            qCDebug(lcApp).noquote() << "profile refresh failed:" << failureText(failure);
            if (m_messages)
                m_messages->show(failedText);
        });
}

QCoro::Task<std::optional<SettingsActions::UpdateOffer>> SettingsActions::checkForUpdates(
    QString checkingText, QString failedText)
{
    QPointer<SettingsActions> self(this);
    // The checking message uses its own duration so it stays on screen at least that long,
    // whatever the fetch takes.
    if (m_messages)
        m_messages->show(checkingText, m_timing.updateCheckMessage);
    std::optional<LatestVersion> latest;
    // Without an API client, `latest` stays empty and the check counts as failed.
    if (m_api)
        latest = co_await m_api->fetchLatestVersion();
    // If this object went during the fetch, nothing more is shown or read.
    if (!self)
        co_return std::nullopt;
    if (!latest) {
        if (m_messages)
            m_messages->show(failedText);
        co_return std::nullopt;
    }
    const QString version = latest->version;
    co_return UpdateOffer { isNewer(version, m_installedVersion), version, m_installedVersion,
        downloadLink(latest->url, version) };
}

} // namespace varazoz
