#pragma once

// nlohmann::ordered_json as a column of a QTest table. Qt's meta-types ask whether QDebug can print a type,
// and json's conversion to almost any type carries that question to types it cannot complete (Windows' MSG,
// with Qt 6.8). Printing it answers the question, and shows the values of a failed comparison.

#include <QDebug>
#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

inline QDebug operator<<(QDebug debug, const nlohmann::ordered_json &value)
{
    const QDebugStateSaver saver(debug);
    debug.noquote() << QString::fromStdString(value.dump());
    return debug;
}

Q_DECLARE_METATYPE(nlohmann::ordered_json)
