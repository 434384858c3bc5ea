#pragma once

// QML's view of the objects the composition root owns. Each wrapper registers a singleton whose create()
// hands out the root's own object with C++ ownership; the domain classes carry no QML macros.

#include "app_context.h"
#include "localization.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace varazoz::qml {

template<typename T>
T *owned(T *object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

struct AppContextForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::AppContext)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
public:
    static AppContext *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)); }
};

struct LocalizationForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::Localization)
    QML_NAMED_ELEMENT(Localization)
    QML_SINGLETON
public:
    static Localization *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->localization());
    }
};

} // namespace varazoz::qml
