#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace varazoz {

// What QML cannot tell a screen reader by itself in Qt 6.4: that a text has just appeared and should be read
// out now (an error under a control), not only when the user walks to it.
class ScreenReader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Raises the alert event for `item` (the platform's screen reader reads its name out).
    Q_INVOKABLE static void announce(QObject *item);
};

} // namespace varazoz
