/*
 * Signals each time the application becomes active, and on request returns the clipboard text if
 * it is a six-hex-digit code.
 */
#include "clipboard_code_watcher.h"

#include <QClipboard>
#include <QGuiApplication>

namespace varazoz {

ClipboardCodeWatcher::ClipboardCodeWatcher(QObject *parent)
    : QObject(parent)
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            Q_EMIT applicationActivated();
    });
}

bool ClipboardCodeWatcher::isCode(const QString &text)
{
    // The pattern is anchored at both ends: "a1B2c3" matches, but "a1b2c3d" and "g12345" do not.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{6}$"));
    return pattern.match(text).hasMatch();
}

QString ClipboardCodeWatcher::codeInClipboard() const
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return {};
    // Trimming lets a copied code still match when spaces or a newline surround it.
    const QString text = clipboard->text().trimmed();
    return isCode(text) ? text : QString();
}

} // namespace varazoz
