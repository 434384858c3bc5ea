// A minimal client for the tests of how the engine ends with the client: it runs a DesktopVpnEngine on the
// given folders, watching the client's termination requests as the client does, starts the core, prints
// "connected" when the engine reports it, and then lives until it is signalled or killed.
//
//   varazoz-engine-client-helper <executable folder> <temporary folder> <grace ms>

#include "desktop_vpn_engine.h"
#include "termination_watch.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace varazoz;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s <executable folder> <temporary folder> <grace ms>\n", argv[0]);
        return 2;
    }
    Timing timing = Timing {}.scaled(20);
    timing.appTerminateGrace = std::chrono::milliseconds(args.at(3).toInt());
    DesktopVpnEngine engine(
        { .timing = timing, .executableDir = args.at(1), .workingDir = args.at(1), .tempDir = args.at(2) });
    TerminationWatch termination(&engine);
    if (!termination.watch())
        return 5;
    QObject::connect(&engine, &PlatformVpnDelegate::statusReported, &app, [](const VpnStatus &status) {
        if (status.stage() == VpnStage::connected) {
            std::puts("connected");
            std::fflush(stdout);
        } else if (status.stage() == VpnStage::error) {
            std::fprintf(stderr, "error: %s\n", qPrintable(status.errorOutcome().toString()));
            QCoreApplication::exit(3);
        }
    });
    QTimer::singleShot(0, &engine, [&engine] {
        engine.start(QStringLiteral(R"({"outbounds":[{"type":"direct","tag":"direct"}]})"))
            .then([] {},
                [](const std::exception &failure) {
                    std::fprintf(stderr, "start failed: %s\n", failure.what());
                    QCoreApplication::exit(4);
                });
    });
    return app.exec();
}
