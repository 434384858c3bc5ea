#pragma once

#include "endpoints.h"
#include "localization.h"
#include "timing.h"

#include <QObject>
#include <QString>

#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace varazoz {

// The composition root and the client's state container: it owns every service and state holder, creates
// each exactly once in dependency order, hands dependencies through constructors, and tears them down in
// reverse order. Behaviour lives in the services; this object only wires them.
class AppContext : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString themeMode READ themeMode CONSTANT)
public:
    struct Options
    {
        Timing timing;
        Endpoints endpoints = Endpoints::defaults();
        QStringList systemLanguages; // the OS's preferred UI languages, most preferred first
    };

    explicit AppContext(Options options, QObject *parent = nullptr);
    ~AppContext() override;

    const Timing &timing() const { return m_options.timing; }
    const Endpoints &endpoints() const { return m_options.endpoints; }

    Localization *localization() { return &m_localization; }

    // "1.2.3 (45)": the project version and the build number the build sets.
    static QString appVersion();
    // Dark; nothing in the client changes it.
    QString themeMode() const { return QStringLiteral("dark"); }

    // Makes the QML singletons of this context available in `engine` and installs the translations.
    void attach(QQmlEngine *engine);
    static AppContext *fromEngine(QQmlEngine *engine);

    // Qt repaints on every bound property change and when a hidden window is shown again, so a status
    // change made while the window is hidden is on screen as soon as it is shown. A frame request is all
    // that is left of a forced frame; services call this after status changes they make on their own.
    void setWindow(QQuickWindow *window);
    void pumpFrame() const;
    std::function<void()> framePump() const
    {
        return [this] { pumpFrame(); };
    }

private:
    Options m_options;
    Localization m_localization;
    QQuickWindow *m_window = nullptr;
};

} // namespace varazoz
