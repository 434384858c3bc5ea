#include "app_context.h"
#include "client_log.h"
#include "deep_link_handler.h"
#include "desktop_tray.h"
#include "endpoints.h"
#include "logging.h"
#include "platform/process_end.h"
#include "platform/url_scheme.h"
#include "single_instance.h"
#include "window_setup.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(AppPlugin)

namespace {

// The running client: the composition root and the engine that shows its window.
struct Client
{
    explicit Client(varazoz::AppContext::Options options)
        : context(std::move(options))
    {
    }
    varazoz::AppContext context;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

// Builds the client and shows its window, or only the tray when it starts hidden (the start at login); null
// when the window cannot be created.
std::unique_ptr<Client> startClient(varazoz::AppContext::Options options)
{
    const bool hidden = options.startHidden;
    auto client = std::make_unique<Client>(std::move(options));
    client->context.attach(&client->engine);
    client->engine.load(varazoz::mainQmlUrl());
    const auto roots = client->engine.rootObjects();
    client->window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!client->window) {
        qCCritical(lcApp) << "the main window could not be created";
        return nullptr;
    }
    client->context.setWindow(client->window);
    varazoz::prepareWindow(client->window);
    if (qEnvironmentVariableIsSet("VARAZOZ_REPORT_FIRST_FRAME"))
        varazoz::reportFirstFrameAndQuit(client->window);
    if (!hidden)
        varazoz::showAndFocus(client->window);
    return client;
}

// Ends the event loop once it runs (the decision to end can come before it starts).
void exitSoon(int code)
{
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

// The client from its arguments to the end of its event loop; the exit code.
int run(int argc, char *argv[])
{
    // The only arguments the client takes are an activation link of its scheme or the start at login's
    // --hidden, checked before the application object exists: whatever else is on the command line could carry Qt's own
    // options, which the application object acts on as it is built. Qt is then given the program name only.
    const std::optional<varazoz::SingleInstance::StartRequest> start
        = varazoz::SingleInstance::readStartRequest(argc, argv);
    if (!start) {
        std::fprintf(stderr, "usage: varazoz [varazoz://...?code=... | --hidden]\n");
        return 2;
    }
    // The last lines of the client's own log, kept in memory for a problem report; they still go to the
    // debug output as before, and no log file is written.
    varazoz::clientlog::install();
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("VaraZOZ"));
    QApplication::setOrganizationName(QStringLiteral("VaraZOZ"));
    QApplication::setApplicationVersion(varazoz::AppContext::appVersion());
    // Closing the window hides it into the tray; the client ends through the tray or a signal.
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    const QUrl link = start->link;
    QString endpointError;
    varazoz::AppContext::Options options;
    options.endpoints = varazoz::Endpoints::fromEnvironment(&endpointError);
    if (!endpointError.isEmpty()) {
        std::fprintf(stderr, "VaraZOZ: %s\n", qPrintable(endpointError));
        return 2;
    }
    options.systemLanguages = QLocale::system().uiLanguages();
    options.startHidden = start->startHidden;

    // One client per user: a later start hands its link to the running client, which shows its window, and
    // ends with code 0. A later start with --hidden does the same: the window of a client already running is
    // shown rather than a second client started.
    varazoz::SingleInstance instance;
    std::unique_ptr<Client> client;
    QObject::connect(&instance, &varazoz::SingleInstance::claimed, &app, [&](varazoz::SingleInstance::Role role) {
        if (role == varazoz::SingleInstance::Role::forwarded)
            return exitSoon(0);
        if (role == varazoz::SingleInstance::Role::failed) {
            std::fprintf(stderr, "VaraZOZ: the running VaraZOZ does not answer, or this one cannot take its place\n");
            return exitSoon(1);
        }
        const std::string executable = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString();
        if (!varazoz::platform::registerUrlScheme("varazoz", executable))
            qCWarning(lcApp) << "the varazoz: link scheme could not be registered";
        client = startClient(std::move(options));
        if (!client)
            return exitSoon(1);
        // A later start shows the window (through the tray, which does nothing during quit) and hands over
        // its link; the starting link is handled like one that arrives later.
        varazoz::DeepLinkHandler *links = client->context.deepLinks();
        varazoz::AppContext *context = &client->context;
        QObject::connect(&instance, &varazoz::SingleInstance::activated, context, [context] { context->showWindow(); });
        QObject::connect(&instance, &varazoz::SingleInstance::activated, links, &varazoz::DeepLinkHandler::handle);
        if (!link.isEmpty())
            links->handle(link);
    });
    instance.claim(link);
    const int code = QApplication::exec();
    client.reset();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // By now the window, the core and the application object are gone.
    varazoz::platform::endProcess(run(argc, argv));
}
