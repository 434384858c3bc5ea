/*
 * Starts the desktop client. It sets the application's identity and reads the service endpoints
 * from the environment. It then builds the composition root and the QML engine, loads the main
 * window and hands that window to the context. Finally it shows and focuses the window and runs
 * the event loop until the client is ended.
 */
#include "app_context.h"
#include "endpoints.h"
#include "logging.h"
#include "window_setup.h"

#include <QApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

// Links the static AppPlugin so that its QML module can be imported by Main.qml.
Q_IMPORT_QML_PLUGIN(AppPlugin)

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VaraZOZ"));
    QApplication::setOrganizationName(QStringLiteral("VaraZOZ"));
    QApplication::setApplicationVersion(varazoz::AppContext::appVersion());
    // Closing the window hides it into the tray; the client ends through the tray or a signal.
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QString endpointError;
    varazoz::AppContext::Options options;
    options.endpoints = varazoz::Endpoints::fromEnvironment(&endpointError);
    // A bad endpoint setting stops the start with exit code 2, before any engine or window exists.
    if (!endpointError.isEmpty()) {
        std::fprintf(stderr, "VaraZOZ: %s\n", qPrintable(endpointError));
        return 2;
    }
    options.systemLanguages = QLocale::system().uiLanguages();

    varazoz::AppContext context(std::move(options));
    QQmlApplicationEngine engine;
    // Attached before loading, so items created during load can find the context through their
    // engine.
    context.attach(&engine);
    engine.load(QUrl(QStringLiteral("qrc:/App/qml/Main.qml")));
    // The first root object must be a QQuickWindow; anything else is treated as a failed load.
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        qCCritical(lcApp) << "the main window could not be created";
        return 1;
    }
    context.setWindow(window);
    varazoz::prepareWindow(window);
    // This runs whenever the variable is set, whatever its value.
    if (qEnvironmentVariableIsSet("VARAZOZ_REPORT_FIRST_FRAME"))
        varazoz::reportFirstFrameAndQuit(window);
    varazoz::showAndFocus(window);
    return QApplication::exec();
}
