#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QString>

namespace varazoz {

// What the sign-in screen needs to pick a code up by itself: the clipboard's text when it is a sign-in code,
// and a signal each time the application becomes active again (the user comes back from the bot).
class ClipboardCodeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ClipboardCodeWatcher(QObject *parent = nullptr);

    // Six hexadecimal digits, either letter case.
    static bool isCode(const QString &text);

    // The clipboard's plain text with blanks trimmed at both ends when that is a sign-in code (its letter
    // case kept), else the empty text.
    Q_INVOKABLE QString codeInClipboard() const;

Q_SIGNALS:
    void applicationActivated();
};

} // namespace varazoz
