#pragma once

#include "timing.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace varazoz {

class ApiClient;
class Messages;
class VpnController;

// What the settings screen does beyond showing values: the profile refresh and the update check, whose
// messages go to the window's transient-message area, the version comparison and the download link.
class SettingsActions : public QObject
{
    Q_OBJECT
    // The installed version without the build number ("1.2.3").
    Q_PROPERTY(QString installedVersion READ installedVersion CONSTANT)
public:
    struct Dependencies
    {
        VpnController *vpn = nullptr;
        ApiClient *api = nullptr;
        Messages *messages = nullptr;
        Timing timing;
        QString installedVersion; // empty: the version this client was built as
    };

    // What the backend says of the newest release.
    struct UpdateOffer
    {
        bool newer = false; // whether `latest` is newer than `installed`
        QString latest;
        QString installed;
        QString link; // the download link, possibly empty
    };

    explicit SettingsActions(Dependencies deps, QObject *parent = nullptr);

    QString installedVersion() const { return m_installedVersion; }

    // Fetches a fresh profile (and reloads a running tunnel with it), then shows `updatedText` or, on any
    // failure, `failedText`. The message appears even when the screen that asked has gone meanwhile.
    Q_INVOKABLE void refreshProfile(const QString &updatedText, const QString &failedText);

    // Shows `checkingText` for a second and asks the backend for the newest version. No answer: shows
    // `failedText` and gives nothing. The settings screen's helper, UpdateCheckTask, runs it and offers the
    // answer while the screen is still shown. Never fails.
    QCoro::Task<std::optional<UpdateOffer>> checkForUpdates(QString checkingText, QString failedText);

    // Whether openLink would hand `link` on: an https address, or an http one to a loopback address.
    Q_INVOKABLE static bool isOpenableLink(const QString &link);
    // Opens an openable link in an external application without waiting for it. An empty link, a malformed
    // one, plain http to another host or any other scheme opens nothing; the result says whether the link
    // was handed on.
    Q_INVOKABLE bool openLink(const QString &link);

    // Each "."-separated piece of a version with everything but the digits 0-9 removed, read as a decimal
    // number; an empty piece, or one too large for 64 bits, counts as 0.
    static QList<qint64> versionNumbers(const QString &version);
    // True when `latest` is greater at the first position of its own list where the two differ (the
    // installed list reads as 0 beyond its end); positions beyond the end of `latest` are not looked at.
    Q_INVOKABLE static bool isNewer(const QString &latest, const QString &installed);
    // `url` followed by the release archive's name when it ends with "/", otherwise `url` unchanged.
    Q_INVOKABLE static QString downloadLink(const QString &url, const QString &version);

private:

    QPointer<VpnController> m_vpn;
    QPointer<ApiClient> m_api;
    QPointer<Messages> m_messages;
    Timing m_timing;
    QString m_installedVersion;
};

} // namespace varazoz
