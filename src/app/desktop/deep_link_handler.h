#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace varazoz {

// Signs the client in from activation links "varazoz:…?code=<six hex digits>": the link that started the
// client and every link a later start hands over. Host, path and other query parameters are not looked at.
//
// A code is acted on once per run: the last code acted on is remembered, and the same code again does
// nothing, whatever came of the first sign-in and even after a logout. While signed in, links are ignored.
// The code itself never reaches a log.
//
// Wiring (the composition root):
//     DeepLinkHandler links({
//         .isSignedIn = [auth] { return auth->state().phase() == AuthPhase::loggedIn; },
//         .login = [auth](const QString &code) { auth->login(code); },
//     });
//     if (initialLink) links.handle(*initialLink);
//     connect(&singleInstance, &SingleInstance::activated, &links, &DeepLinkHandler::handle);
class DeepLinkHandler : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // Whether the sign-in phase is `loggedIn` right now.
        std::function<bool()> isSignedIn;
        // Starts AuthNotifier::login(code) and returns at once; the outcome shows in the sign-in state.
        std::function<void(const QString &code)> login;
    };

    explicit DeepLinkHandler(Hooks hooks, QObject *parent = nullptr);

    // The scheme of activation links.
    static QString scheme() { return QStringLiteral("varazoz"); }
    // The decoded, trimmed "code" of `link` when it is an activation link with a six-hex-digit code.
    static std::optional<QString> codeFromLink(const QUrl &link);

public Q_SLOTS:
    // One link, from any source. Links of other schemes and links without a valid code do nothing.
    void handle(const QUrl &link);

private:
    Hooks m_hooks;
    std::optional<QString> m_lastCode;
};

} // namespace varazoz
