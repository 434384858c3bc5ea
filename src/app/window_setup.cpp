/*
 * Gives the main window its starting state and shows it: prepareWindow clears any full-screen,
 * maximised or minimised state, sets the title and sizes and centres the window on its screen's
 * available area, and showAndFocus then shows, raises and activates it.
 */
#include "window_setup.h"

#include <QQuickWindow>
#include <QScreen>

namespace varazoz {

void prepareWindow(QQuickWindow *window)
{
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

} // namespace varazoz
