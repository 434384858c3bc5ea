/*
 * Turns a captured failure into log text: a BackendException's message, a standard exception's
 * what(), otherwise, even for null, a fixed fallback.
 */
#include "backend_exception.h"

namespace varazoz {

QString exceptionText(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const BackendException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

} // namespace varazoz
