#pragma once

#include "outcome.h"
#include "vpn_status.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <optional>

namespace varazoz {

class ConfigProvider;
class KnownSecrets;
class Messages;
class SecureStorageService;
class SelectedLocation;
class VpnController;

// A text report the user can send to the service's support: the client's version, the operating system, the
// last stages of the connection with their times, the last lines of the client's own log (kept in memory,
// client_log.h) and of the core's log file, and the subscription's plan and end.
//
// Nothing in it lets someone else use the account or the service or tells where the user is: no token, no
// sign-in code, no controller secret, no configuration, and in every log line and error text the servers,
// keys, passwords and ids of the configurations the client knows (the one in memory, the stored one, the
// running core's), the exit addresses it has seen and whatever looks like an address or a credential are
// hidden (known_secrets.h, log_redaction.h).
class ProblemReport : public QObject
{
    Q_OBJECT
    // Where the last report went (native separators); empty until one was saved.
    Q_PROPERTY(QString lastSavedPath READ lastSavedPath NOTIFY savedChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
public:
    struct Dependencies
    {
        VpnController *vpn = nullptr;
        ConfigProvider *config = nullptr;
        SecureStorageService *storage = nullptr;
        SelectedLocation *selectedLocation = nullptr;
        Messages *messages = nullptr;
        // What the report hides besides the stored token and configuration.
        KnownSecrets *secrets = nullptr;
        // The core's log file.
        std::function<QString()> coreLogPath;
        // "1.2.3 (45)"
        QString version;
        // The interface language ("en", "ru", "zh").
        std::function<QString()> language;
    };

    // What the report holds of each part.
    static constexpr int kStages = 40;
    static constexpr int kClientLines = 200;
    static constexpr int kCoreLines = 200;
    // How much of the end of the core's log is read.
    static constexpr qint64 kCoreLogTailBytes = 256 * 1024;

    explicit ProblemReport(Dependencies deps, QObject *parent = nullptr);

    // The folder the save dialog opens in: the user's documents folder, else the home folder.
    Q_INVOKABLE static QUrl defaultFolder();
    // "varazoz-report-<yyyy-MM-dd>.txt" in defaultFolder().
    Q_INVOKABLE static QUrl defaultFile();

    QString lastSavedPath() const { return m_lastSavedPath; }
    bool saving() const { return m_saving; }

    // The report as of now. Never fails: a part that cannot be read says so.
    QCoro::Task<QString> compose();
    // Writes the report to `path`; fails with OutcomeException (`fileNotWritten`).
    QCoro::Task<> save(QString path);
    // For QML: saves to `file` (a local file URL) and shows `savedText` ("... %1", %1 the path) or the
    // failure's words in the window's message area, even when the screen that asked has gone meanwhile.
    Q_INVOKABLE void requestSave(const QUrl &file, const QString &savedText);

    // The last `kCoreLines` lines of the text file at `path`, read from its last `kCoreLogTailBytes`; nothing
    // when it cannot be read.
    static std::optional<QStringList> tailOf(const QString &path, int lines, qint64 bytes = kCoreLogTailBytes);

Q_SIGNALS:
    void savedChanged();
    void savingChanged();
    // A save finished: `path` is where the report went, or `failure` why it did not.
    void saveFinished(bool ok, const QString &path, const varazoz::Outcome &failure);

private:
    struct StageEntry
    {
        QDateTime at;
        VpnStage stage;
        std::optional<Outcome> error;
    };

    void onStatusChanged();
    QCoro::Task<> saveAndTell(QString path, QString savedText);

    Dependencies m_deps;
    std::deque<StageEntry> m_stages;
    QString m_lastSavedPath;
    bool m_saving = false;
};

} // namespace varazoz
