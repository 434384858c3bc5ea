#pragma once

// nlohmann::ordered_json in a QTest table. Qt's meta-types ask whether QDebug can print a type, and json's
// conversion to almost any type carries that question to types it cannot complete (Windows' MSG, where
// Qt 6.8 declares its printing): a table whose translation unit sees that declaration carries the json in a
// JsonCell, which converts to nothing. Printing json makes a failed comparison readable either way.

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

namespace varazoz::test {
struct JsonCell
{
    nlohmann::ordered_json value;
};
} // namespace varazoz::test

Q_DECLARE_METATYPE(varazoz::test::JsonCell)
