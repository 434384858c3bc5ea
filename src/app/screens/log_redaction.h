#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace varazoz {

// Takes out of a text (a log line, an error's words) what would let someone else use the account or the
// service, or tell where the user is: the secret values the client knows (the login token, the controller
// secret, the servers, keys, passwords and ids of a tunnel configuration), and whatever looks like one of
// them in general (IPv4 and IPv6 addresses, UUIDs, long hex or base64 runs, a six-digit sign-in code,
// Bearer credentials, "secret=..." in a URL or a query). Each is replaced with a bracketed word naming what
// was there ("[server]", "[address]", "[uuid]"...), so the line still reads. Port numbers stay; so does
// everything else. The user's home folder becomes "~".
class LogRedactor
{
public:
    LogRedactor();

    // A secret value to hide wherever it occurs (letter case ignored), shown as "[<kind>]". Values shorter than
    // four characters are ignored: hiding them everywhere would take words apart and protect nothing.
    void addSecret(const QString &value, const QString &kind);
    // The secrets of a tunnel configuration (JSON): every server, server name, host, uuid, password, user name,
    // key, short id and secret anywhere in it. A text that is not JSON adds nothing.
    void addConfiguration(const QByteArray &configJson);
    // The home folder that becomes "~" (the user's own by default; empty: none).
    void setHomeFolder(const QString &path) { m_home = path; }

    QString redact(QString text) const;
    QStringList redact(const QStringList &lines) const;

private:
    struct Secret
    {
        QString value;
        QString marker;
    };
    QList<Secret> m_secrets; // longest first, so that a secret containing another goes whole
    QString m_home;
};

} // namespace varazoz
