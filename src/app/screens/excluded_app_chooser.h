#pragma once

#include <QObject>
#include <QString>

namespace varazoz {

class SettingsNotifier;

// What the screen of the applications outside the tunnel does with a file the user chose: it turns what the
// file chooser hands over into the path the settings keep, checks that it names a file, and says what came of
// it. The list itself lives in the settings.
class ExcludedAppChooser : public QObject
{
    Q_OBJECT
public:
    // What add did with a chosen file.
    enum class AppChoice {
        Added,
        AlreadyListed, // nothing changes
        NotAFile, // no such file, or a folder: nothing changes
    };
    Q_ENUM(AppChoice)

    // `settings` outlives this object.
    explicit ExcludedAppChooser(SettingsNotifier *settings, QObject *parent = nullptr);

    // Adds the file at `fileUrlOrPath` (a file: URL as a file chooser gives it, or a path) to the list, kept
    // absolute in native separators. A failed write is reported through the settings' writeFailed.
    Q_INVOKABLE varazoz::ExcludedAppChooser::AppChoice add(const QString &fileUrlOrPath);

    // The path add keeps for `fileUrlOrPath`, or an empty text when it names no file.
    static QString appPath(const QString &fileUrlOrPath);

private:
    SettingsNotifier *m_settings;
};

} // namespace varazoz
