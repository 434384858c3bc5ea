/*
 * Names the bundled core executable for this platform and finds it in either of two places: the
 * data folder beside the executable or the working folder.
 */
#include "core_location.h"

#include "platform/os_info.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#ifndef VARAZOZ_ASSET_FOLDER
// A build can set the asset folder name; this default applies otherwise.
#define VARAZOZ_ASSET_FOLDER "varazoz_assets"
#endif

namespace varazoz {

QString corePlatformWord()
{
    return QString::fromStdString(platform::deviceOsWord());
}

QString coreExecutableName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("sing-box.exe");
#else
    return QStringLiteral("sing-box");
#endif
}

QString coreAssetFolder()
{
    return QStringLiteral(VARAZOZ_ASSET_FOLDER);
}

std::optional<QString> findCoreExecutable(const QString &executableDir, const QString &workingDir)
{
    // For example, on Windows this is assets/bin/<platform word>/sing-box.exe.
    const QString relative = QStringLiteral("assets/bin/") + corePlatformWord() + u'/' + coreExecutableName();
    const QStringList candidates {
        QDir(executableDir).filePath(QStringLiteral("data/") + coreAssetFolder() + u'/' + relative),
        QDir(workingDir).filePath(relative),
    };
    // The first candidate that is a regular file wins, so the copy beside the executable comes
    // before the one in the working folder. A directory of the same name does not count.
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

} // namespace varazoz
