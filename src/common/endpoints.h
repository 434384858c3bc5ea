#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace varazoz {

// Settings whose values the service supplies: compiled-in defaults, overridable by environment variables
// for development, tests and the local demo.
struct Endpoints
{
    QUrl apiPrimary;
    QUrl apiFallback;
    QUrl botUrl;
    QUrl delayTestUrl;

    // The compiled-in defaults with the environment's overrides applied. A bad override (not a URL, or a
    // backend URL that is not https on a non-loopback host) fills `error` with a message naming the variable.
    static Endpoints fromEnvironment(QString *error = nullptr);
    static Endpoints defaults();
};

// A backend base URL must be https, except on a loopback host (127.0.0.0/8, ::1, localhost).
bool isAcceptableBackendUrl(const QUrl &url);
bool isLoopbackHost(const QString &host);

} // namespace varazoz
