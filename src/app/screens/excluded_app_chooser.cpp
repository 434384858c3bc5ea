/*
 * Turns a file chooser's selection into the path kept in the settings' list of applications
 * outside the tunnel. appPath normalises the selection and checks that it names a file; add hands
 * that path to the settings and maps the result to an AppChoice.
 */
#include "excluded_app_chooser.h"

#include "settings_notifier.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace varazoz {

ExcludedAppChooser::ExcludedAppChooser(SettingsNotifier *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

QString ExcludedAppChooser::appPath(const QString &fileUrlOrPath)
{
    QString path = fileUrlOrPath;
    // Only text starting with file: (any letter case) is treated as a URL; anything else is taken
    // as a path as it stands.
    if (fileUrlOrPath.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        path = QUrl(fileUrlOrPath).toLocalFile();
    if (path.isEmpty())
        return {};
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    return QDir::toNativeSeparators(QDir::cleanPath(file.absoluteFilePath()));
}

ExcludedAppChooser::AppChoice ExcludedAppChooser::add(const QString &fileUrlOrPath)
{
    const QString path = appPath(fileUrlOrPath);
    if (path.isEmpty())
        return AppChoice::NotAFile;
    return m_settings->addExcludedApp(path) ? AppChoice::Added : AppChoice::AlreadyListed;
}

} // namespace varazoz
