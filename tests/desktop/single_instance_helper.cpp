// A client reduced to its start-up decision, for the two-process test: it claims the per-user instance the
// way the client does and prints what happens, one line each:
//   "primary"                 it became the running instance
//   "shown"                   a later start asked to be shown
//   "login <code>"            a later start's link started a sign-in
// A start that hands its link over ends with code 0; a wrong command line ends with code 2.

#include "deep_link_handler.h"
#include "single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace varazoz;

namespace {
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}
}

int main(int argc, char *argv[])
{
    const std::optional<SingleInstance::StartRequest> start = SingleInstance::readStartRequest(argc, argv);
    if (!start)
        return 2;
    const QUrl link = start->link;
    QCoreApplication app(argc, argv);

    DeepLinkHandler links({
        .isSignedIn = [] { return false; },
        .login = [](const QString &code) { say(QStringLiteral("login ") + code); },
    });
    SingleInstance instance;
    QObject::connect(&instance, &SingleInstance::claimed, &app, [&](SingleInstance::Role role) {
        if (role != SingleInstance::Role::primary) {
            const int code = role == SingleInstance::Role::forwarded ? 0 : 1;
            QTimer::singleShot(0, &app, [code] { QCoreApplication::exit(code); });
            return;
        }
        say(QStringLiteral("primary"));
        links.handle(link);
    });
    QObject::connect(&instance, &SingleInstance::activated, &app, [&](const QUrl &received) {
        say(QStringLiteral("shown"));
        links.handle(received);
    });
    instance.claim(link);
    return QCoreApplication::exec();
}
