/*
 * Builds the support report and writes it to disk. The constructor follows the VPN controller's
 * status and keeps a short history of distinct stage and error pairs. compose() reads the stored
 * token and configuration only to feed a local LogRedactor, then assembles the version, system,
 * connection, subscription, stage history, client log and core log tail into titled sections whose
 * variable texts all pass through that redactor. save() writes compose()'s text through QSaveFile.
 * requestSave() runs saveAndTell() as a background task that toggles the saving flag, records the
 * path and posts the result to the shared message area.
 */
#include "problem_report.h"

#include "client_log.h"
#include "config_provider.h"
#include "display_format.h"
#include "known_secrets.h"
#include "logging.h"
#include "messages.h"
#include "secure_storage_service.h"
#include "selected_location.h"
#include "start_task.h"
#include "vpn_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

namespace varazoz {

namespace {

QString timestamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Each section opens with a blank line and its title, then its lines indented by two spaces; an
// empty list leaves only the title.
void section(QStringList &out, const QString &title, const QStringList &lines)
{
    out << QString() << title;
    for (const QString &line : lines)
        out << QStringLiteral("  ") + line;
}

} // namespace

ProblemReport::ProblemReport(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    if (m_deps.vpn) {
        connect(m_deps.vpn, &VpnController::statusChanged, this, &ProblemReport::onStatusChanged);
        // Records the controller's status at construction as the first history entry, so the
        // report has a stage even when nothing changes later.
        onStatusChanged();
    }
}

void ProblemReport::onStatusChanged()
{
    const VpnStatus &status = m_deps.vpn->status();
    // A notification repeating the last entry's stage and error adds nothing, so repeated signals
    // for one state cannot push older entries out of the history.
    if (!m_stages.empty() && m_stages.back().stage == status.stage() && m_stages.back().error == status.error())
        return;
    m_stages.push_back({ QDateTime::currentDateTime(), status.stage(), status.error() });
    // Keeps at most kStages entries, oldest dropped first: the 41st distinct status removes the
    // first one recorded.
    while (m_stages.size() > std::size_t(kStages))
        m_stages.pop_front();
}

QUrl ProblemReport::defaultFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location may be unknown (empty) or not exist on disk; the home folder is used
    // then.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

QUrl ProblemReport::defaultFile()
{
    const QString name
        = QStringLiteral("varazoz-report-%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    return QUrl::fromLocalFile(QDir(defaultFolder().toLocalFile()).filePath(name));
}

std::optional<QStringList> ProblemReport::tailOf(const QString &path, int lines, qint64 bytes)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // Example: with the default 262144 bytes and a 300000-byte file, reading starts at offset
    // 37856, and the first piece after splitting is only the end of a line.
    const bool cut = size > bytes;
    if (cut)
        file.seek(size - bytes);
    QStringList all = QString::fromUtf8(file.read(bytes)).split(u'\n');
    if (cut && !all.isEmpty())
        all.removeFirst(); // begun in the middle of a line
    // A file ending in a newline splits into a trailing empty string; it and any blank lines at
    // the very end are dropped before counting.
    while (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    for (QString &line : all) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // Keeps the last `lines` entries; a file with fewer lines returns all of them.
    return all.mid(std::max<qsizetype>(0, all.size() - lines));
}

QCoro::Task<QString> ProblemReport::compose()
{
    QPointer<ProblemReport> self(this);
    // The local redactor starts from what KnownSecrets hides; the token and configuration read
    // below are added only to it.
    LogRedactor redactor = m_deps.secrets ? m_deps.secrets->redactor() : LogRedactor();
    // The stored sign-in and configuration; a store that cannot be read adds nothing to hide, and nothing of
    // it is written either.
    if (m_deps.storage) {
        std::optional<QString> token;
        std::optional<QString> storedConfig;
        try {
            token = co_await m_deps.storage->readToken();
            // The second read runs only if this object survived the first await.
            if (self)
                storedConfig = co_await m_deps.storage->readConfig();
        } catch (...) {
            qCWarning(lcApp).noquote() << "problem report: the secure store could not be read:"
                                       << outcomeOf(std::current_exception()).toString();
        }
        // Continuing after this object has gone would read its members, so compose fails instead;
        // save() relies on this.
        if (!self)
            throw OutcomeException(Outcome(Outcome::Code::unknownFailure));
        if (token)
            redactor.addSecret(*token, QStringLiteral("token"));
        if (storedConfig)
            redactor.addConfiguration(storedConfig->toUtf8());
    }

    QStringList out;
    out << QStringLiteral("VaraZOZ problem report");
    out << QStringLiteral("Written: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    out << QString();
    out << QStringLiteral("Client: VaraZOZ %1, Qt %2").arg(m_deps.version, QString::fromLatin1(qVersion()));
    out << QStringLiteral("System: %1; %2 %3; %4")
               .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                   QSysInfo::currentCpuArchitecture());
    if (m_deps.language)
        out << QStringLiteral("Interface language: ") + m_deps.language();

    QStringList connection;
    if (m_deps.vpn) {
        const VpnStatus &status = m_deps.vpn->status();
        connection << QStringLiteral("Stage: ") + stageName(status.stage());
        if (status.error())
            connection << QStringLiteral("Error: ") + redactor.redact(status.error()->toString());
        // Rounds up to whole minutes: 61000 ms gives (61000 + 59999) / 60000 = 2, exactly 60000
        // gives 1, and 0 gives 0.
        if (const std::optional<milliseconds> left = m_deps.vpn->freeHourLeft())
            connection << QStringLiteral("Free hour: %1 min left").arg((left->count() + 59999) / 60000);
    }
    if (m_deps.selectedLocation) {
        const std::optional<ServerLocation> &chosen = m_deps.selectedLocation->location();
        // The tag and country are redacted as well, so any known secret that appears in them is
        // hidden.
        connection << QStringLiteral("Location: ")
                + (chosen ? redactor.redact(chosen->tag() + QStringLiteral(" (") + chosen->country() + u')')
                          : QStringLiteral("automatic"));
    }
    section(out, QStringLiteral("Connection"), connection);

    QStringList subscription;
    if (m_deps.config && m_deps.config->hasResult()) {
        const Subscription &s = m_deps.config->lastResult()->subscription();
        subscription << QStringLiteral("Plan: ")
                + (s.plan().isEmpty() ? QStringLiteral("-") : redactor.redact(s.plan()));
        subscription << QStringLiteral("Active: ") + (s.active() ? QStringLiteral("yes") : QStringLiteral("no"));
        if (s.expiresAt()) {
            QString end = QStringLiteral("Ends: ") + s.expiresAt()->toString(Qt::ISODate);
            if (const std::optional<qint64> days = s.daysLeft())
                end += QStringLiteral(" (%1 days left)").arg(*days);
            subscription << end;
        } else {
            subscription << QStringLiteral("Ends: never");
        }
    } else {
        subscription << QStringLiteral("none loaded");
    }
    section(out, QStringLiteral("Subscription"), subscription);

    QStringList stages;
    for (const StageEntry &entry : m_stages) {
        QString line = timestamp(entry.at) + QStringLiteral("  ") + stageName(entry.stage);
        if (entry.error)
            line += QStringLiteral(": ") + redactor.redact(entry.error->toString());
        stages << line;
    }
    section(out, QStringLiteral("Last stages, oldest first"), stages);

    const QStringList clientLines = clientlog::lines();
    section(out, QStringLiteral("Client log, last %1 lines").arg(kClientLines),
        redactor.redact(clientLines.mid(std::max<qsizetype>(0, clientLines.size() - kClientLines))));

    // Without a path function the path is empty, tailOf returns nothing and the section says no
    // core has run.
    const QString logPath = m_deps.coreLogPath ? m_deps.coreLogPath() : QString();
    const std::optional<QStringList> coreLines = tailOf(logPath, kCoreLines);
    section(out, QStringLiteral("Core log (%1), last %2 lines").arg(QFileInfo(logPath).fileName()).arg(kCoreLines),
        coreLines ? redactor.redact(*coreLines) : QStringList { QStringLiteral("none: no core has run yet") });

    co_return out.join(u'\n') + u'\n';
}

QCoro::Task<> ProblemReport::save(QString path)
{
    QPointer<ProblemReport> self(this);
    const QString text = co_await compose();
    // compose() itself fails when this object goes while it waits; a report that was never written must
    // not pass for saved.
    if (!self)
        throw OutcomeException(Outcome(Outcome::Code::unknownFailure));
    // QSaveFile only replaces the target when commit succeeds, so a failed write leaves any
    // earlier file at `path` in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw OutcomeException(
            Outcome(Outcome::Code::fileNotWritten, { QDir::toNativeSeparators(path), file.errorString() }));
    file.write(text.toUtf8());
    if (!file.commit())
        throw OutcomeException(
            Outcome(Outcome::Code::fileNotWritten, { QDir::toNativeSeparators(path), file.errorString() }));
}

void ProblemReport::requestSave(const QUrl &file, const QString &savedText)
{
    // A URL that is not a local file goes on as its text; saveAndTell's check rejects it when it
    // is empty or relative.
    startTask(this, saveAndTell(file.isLocalFile() ? file.toLocalFile() : file.toString(), savedText));
}

QCoro::Task<> ProblemReport::saveAndTell(QString path, QString savedText)
{
    QPointer<ProblemReport> self(this);
    // Messages belongs to the window and can outlive this object, so it is tracked apart from
    // `self`.
    QPointer<Messages> messages(m_deps.messages);
    m_saving = true;
    Q_EMIT savingChanged();
    std::optional<Outcome> failure;
    try {
        // Empty and relative paths fail here, before anything touches the disk, and take the same
        // catch path as a failure inside save().
        if (path.isEmpty() || QFileInfo(path).isRelative())
            throw OutcomeException(
                Outcome(Outcome::Code::fileNotWritten, { path, QStringLiteral("not a local file") }));
        co_await save(path);
    } catch (...) {
        failure = outcomeOf(std::current_exception());
    }
    // When this object has gone, no member may be touched, so no flag, signal or message follows.
    if (!self)
        co_return;
    m_saving = false;
    Q_EMIT savingChanged();
    const QString shown = QDir::toNativeSeparators(path);
    if (!failure) {
        m_lastSavedPath = shown;
        Q_EMIT savedChanged();
        qCDebug(lcApp) << "problem report saved";
        if (messages)
            messages->show(savedText.arg(shown));
    } else {
        qCWarning(lcApp).noquote() << "problem report not saved:" << failure->toString();
        if (messages)
            messages->show(DisplayFormat::outcomeText(*failure, m_deps.language ? m_deps.language() : QString()));
    }
    // On success the failure argument is a default Outcome.
    Q_EMIT saveFinished(!failure, shown, failure.value_or(Outcome()));
}

} // namespace varazoz
