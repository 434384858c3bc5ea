#include "window_setup.h"

#include <QQuickWindow>
#include <QCoreApplication>
#include <QDateTime>
#include <QScreen>

#include <cstdio>

namespace varazoz {

void prepareWindow(QQuickWindow *window)
{
    // The window spends most of its life hidden in the tray. There it gives up its graphics context and
    // scene graph: that frees their memory, and every wake-up of the hidden client (the automatic node's
    // poll, every 2 s) costs less with no context behind it. Showing it again builds them anew.
    window->setPersistentGraphics(false);
    window->setPersistentSceneGraph(false);
    window->setWindowStates(Qt::WindowNoState);
    window->setTitle(QStringLiteral("VaraZOZ"));
    window->setMinimumSize(kMinimumWindowSize);
    window->resize(kInitialWindowSize);
    if (const QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(kInitialWindowSize.width() / 2, kInitialWindowSize.height() / 2));
    }
}

void showAndFocus(QQuickWindow *window)
{
    window->show();
    window->raise();
    window->requestActivate();
}

void reportFirstFrameAndQuit(QQuickWindow *window)
{
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        std::printf("first-frame %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }, Qt::SingleShotConnection);
}

} // namespace varazoz
