/*
 * Decides the backend and service URLs: the compiled-in defaults, each one replaceable by an
 * environment variable. fromEnvironment() starts from defaults() and runs every variable through
 * one check. A rejected value keeps the default and adds a message naming the variable.
 */
#include "endpoints.h"

#include <QHostAddress>

namespace varazoz {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // Text that does not parse as an address gives a null address, so host names other than
    // localhost never count as loopback.
    return !address.isNull() && address.isLoopback();
}

bool isAcceptableBackendUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

Endpoints Endpoints::defaults()
{
    return Endpoints { QUrl(QStringLiteral(VARAZOZ_API_PRIMARY)), QUrl(QStringLiteral(VARAZOZ_API_FALLBACK)),
        QUrl(QStringLiteral(VARAZOZ_BOT_URL)), QUrl(QStringLiteral(VARAZOZ_DELAY_TEST_URL)) };
}

Endpoints Endpoints::fromEnvironment(QString *error)
{
    Endpoints result = defaults();
    QStringList problems;
    const auto take = [&problems](const char *name, QUrl &target, bool backend) {
        const QString raw = qEnvironmentVariable(name).trimmed();
        // An unset or blank variable keeps the default and adds no message.
        if (raw.isEmpty())
            return;
        const QUrl url(raw, QUrl::StrictMode);
        // Backend URLs need https, or http on a loopback host. The bot and delay-test URLs accept
        // http or https on any host.
        const bool ok = backend ? isAcceptableBackendUrl(url)
                                : (url.isValid() && !url.host().isEmpty()
                                      && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")));
        if (!ok) {
            problems << QStringLiteral("%1=\"%2\" is not %3").arg(QLatin1String(name), raw,
                            backend ? QStringLiteral("an https URL (plain http is allowed on loopback hosts only)")
                                    : QStringLiteral("an http(s) URL"));
            return;
        }
        target = url;
    };
    take("VARAZOZ_API_PRIMARY", result.apiPrimary, true);
    take("VARAZOZ_API_FALLBACK", result.apiFallback, true);
    take("VARAZOZ_BOT_URL", result.botUrl, false);
    take("VARAZOZ_DELAY_TEST_URL", result.delayTestUrl, false);
    // When `error` is given, it is always written, and it is empty when every override was
    // accepted.
    if (error)
        *error = problems.join(QLatin1String("; "));
    return result;
}

} // namespace varazoz
