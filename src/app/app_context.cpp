/*
 * Holds the client's settings and localization and lets QML code find this object again: attach()
 * stores it as a dynamic property of the engine and fromEngine() reads it back, while setWindow()
 * gives pumpFrame() the window whose repaint it requests.
 */
#include "app_context.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

namespace varazoz {

namespace {
constexpr const char *kContextProperty = "_varazozContext";
}

AppContext::AppContext(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_localization(m_options.systemLanguages)
{
}

AppContext::~AppContext() = default;

QString AppContext::appVersion()
{
    return QStringLiteral(VARAZOZ_VERSION " (" VARAZOZ_BUILD_NUMBER ")");
}

void AppContext::attach(QQmlEngine *engine)
{
    engine->setProperty(kContextProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    // The static module "App" lives at qrc:/App/; its screens import it by name.
    engine->addImportPath(QStringLiteral("qrc:/"));
    m_localization.attach(engine);
}

AppContext *AppContext::fromEngine(QQmlEngine *engine)
{
    // Null when attach() was never called on this engine.
    return qobject_cast<AppContext *>(engine->property(kContextProperty).value<QObject *>());
}

void AppContext::setWindow(QQuickWindow *window)
{
    m_window = window;
}

void AppContext::pumpFrame() const
{
    if (m_window)
        m_window->update();
}

} // namespace varazoz
