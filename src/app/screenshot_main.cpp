// varazoz-screenshot: renders a screen of the client offscreen to a PNG, in a chosen language.
//   varazoz-screenshot --screen SplashScreen --lang ru --out splash_ru.png [--size 440x820] [--settle 500]
#include "app_context.h"
#include "window_setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(AppPlugin)

int main(int argc, char *argv[])
{
    // A platform set in the environment is kept; otherwise the offscreen platform, set before
    // QApplication is built, lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("screen"), QStringLiteral("QML screen to show (file name without .qml)"),
        QStringLiteral("name"), QStringLiteral("SplashScreen") });
    parser.addOption({ QStringLiteral("lang"), QStringLiteral("en, ru or zh"), QStringLiteral("code"),
        QStringLiteral("en") });
    parser.addOption({ QStringLiteral("out"), QStringLiteral("PNG file to write"), QStringLiteral("file") });
    parser.addOption({ QStringLiteral("size"), QStringLiteral("window size WxH"), QStringLiteral("size"),
        QStringLiteral("440x820") });
    parser.addOption({ QStringLiteral("settle"), QStringLiteral("milliseconds to wait before grabbing"),
        QStringLiteral("ms"), QStringLiteral("600") });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("out"))) {
        std::fprintf(stderr, "--out is required\n");
        // Exit code 2 marks bad arguments; 1 marks a window that did not load or a PNG that was
        // not written.
        return 2;
    }

    varazoz::AppContext::Options options;
    // The chosen language takes the place of the OS's preferred languages, so localization
    // resolves it as it would at a normal start.
    options.systemLanguages = { parser.value(QStringLiteral("lang")) };
    varazoz::AppContext context(std::move(options));
    QQmlApplicationEngine engine;
    context.attach(&engine);
    engine.load(QUrl(QStringLiteral("qrc:/App/qml/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // A root object that is missing or is not a QQuickWindow leaves nothing to grab.
    if (!window)
        return 1;
    context.setWindow(window);
    varazoz::prepareWindow(window);
    // "440x820" splits into "440" and "820"; a value without exactly one 'x' keeps the window's
    // own size, and a non-numeric part reads as 0.
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    if (size.size() == 2)
        window->resize(size[0].toInt(), size[1].toInt());
    window->show();

    const QString screen = parser.value(QStringLiteral("screen"));
    if (screen != QLatin1String("SplashScreen")) {
        // Every other screen is opened by name through the window's showScreenForReview method;
        // the splash gets no call.
        QMetaObject::invokeMethod(window, "showScreenForReview", Q_ARG(QVariant, screen));
    }
    const QString out = parser.value(QStringLiteral("out"));
    // The settle delay, 600 ms by default and 0 when not a number, lets the screen load and draw
    // before the grab.
    QTimer::singleShot(parser.value(QStringLiteral("settle")).toInt(), &app, [window, out] {
        const QImage image = window->grabWindow();
        const bool ok = !image.isNull() && image.save(out);
        std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(out));
        // Ends the event loop, so exec returns 0 or 1 as the process's exit code.
        QCoreApplication::exit(ok ? 0 : 1);
    });
    return QApplication::exec();
}
