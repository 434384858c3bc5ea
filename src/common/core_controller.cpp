#include "core_controller.h"

#include <QRandomGenerator>

#include <array>

namespace varazoz {

const CoreController &CoreController::forThisRun()
{
    // Drawn once, at the first call; thread-safe by the rules of function-local statics.
    static const CoreController controller = [] {
        std::array<quint32, 4> words {};
        QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
        QString secret;
        for (const quint32 word : words)
            secret += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
        return CoreController { QStringLiteral("127.0.0.1"), 9090, secret };
    }();
    return controller;
}

QString CoreController::address() const
{
    return host + u':' + QString::number(port);
}

} // namespace varazoz
