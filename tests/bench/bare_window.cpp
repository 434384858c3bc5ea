// The reference for the start-up benchmark: a bare Qt Quick window with the client's style, started and
// measured the same way as the client.
#include <QApplication>
#include <QDateTime>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 440; height: 820; title: "bare"
    Material.theme: Material.Dark
    Label { anchors.centerIn: parent; text: "bare" }
    BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; y: 500 }
})");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        std::printf("first-frame %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }, Qt::SingleShotConnection);
    window->show();
    return QApplication::exec();
}
