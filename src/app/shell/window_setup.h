#pragma once

#include <QSize>
#include <QUrl>

class QQuickWindow;

namespace varazoz {

inline constexpr QSize kInitialWindowSize { 440, 820 };
inline constexpr QSize kMinimumWindowSize { 360, 640 };

// The window's root, in the QML module "App" (linked in statically, at qrc:/App/).
inline QUrl mainQmlUrl() { return QUrl(QStringLiteral("qrc:/App/Main.qml")); }

// Applies the window options once, before the window is first shown: out of full-screen, maximised or
// minimised state, initial and minimum size, centred on its screen, titled "VaraZOZ".
void prepareWindow(QQuickWindow *window);
// Shows the prepared window and gives it the keyboard focus.
void showAndFocus(QQuickWindow *window);

// For the start-up benchmark: prints "first-frame <epoch ms>" when the window's first frame is on screen,
// then quits.
void reportFirstFrameAndQuit(QQuickWindow *window);

} // namespace varazoz
