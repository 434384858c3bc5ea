#pragma once

#include "http_message.h"

#include <QString>
#include <nlohmann/json.hpp>

namespace varazoz::fake {

// What the server does with one request.
struct Answer
{
    enum class Action { Respond, NoAnswer, Drop };
    Action action = Action::Respond;
    int status = 200;
    QByteArray contentType; // empty: no Content-Type header at all
    QByteArray body;
    standin::HeaderList headers;
    int delayMs = 0;
    int trickleMs = 0; // above 0: the answer goes out one byte at a time, this long apart
};

// The demo account and the answers of the six endpoints when nothing is scripted: a sign-in code, the token it
// is exchanged for, an active subscription, a tunnel configuration with its locations, an announcement, a
// newer release and the exit address.
class DemoData
{
public:
    DemoData(QString code, QString token);

    [[nodiscard]] static QString randomCode();
    [[nodiscard]] static QString randomToken();

    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &token() const { return m_token; }
    // A second account, for tests that sign one account out and another in: its own code and token, a "Basic"
    // plan that ends in 7 days with less traffic, and two of the demo locations (Finland, Turkey).
    void setSecondAccount(QString code, QString token);
    [[nodiscard]] bool hasSecondAccount() const { return !m_secondCode.isEmpty(); }
    [[nodiscard]] const QString &secondCode() const { return m_secondCode; }
    [[nodiscard]] const QString &secondToken() const { return m_secondToken; }
    [[nodiscard]] nlohmann::ordered_json secondConfigAnswer() const;
    // "http://127.0.0.1:PORT": the release link points back at this server.
    void setBaseUrl(const QString &baseUrl) { m_baseUrl = baseUrl; }

    [[nodiscard]] bool isDemoPath(const QString &path) const;
    // The demo answer to a request; 404 for a path the backend does not have.
    [[nodiscard]] Answer answer(const standin::Request &request, const QString &path) const;
    // The success answer of each endpoint, keyed by path.
    [[nodiscard]] nlohmann::ordered_json successBodies() const;

    [[nodiscard]] nlohmann::ordered_json tunnelConfig() const;
    [[nodiscard]] nlohmann::ordered_json subscription() const;
    [[nodiscard]] nlohmann::ordered_json locations() const;
    [[nodiscard]] nlohmann::ordered_json configAnswer() const;
    [[nodiscard]] nlohmann::ordered_json onboardAnswer() const;
    [[nodiscard]] nlohmann::ordered_json announcement() const;
    [[nodiscard]] nlohmann::ordered_json latestVersion() const;
    [[nodiscard]] nlohmann::ordered_json exitAddress() const;

private:
    [[nodiscard]] bool hasToken(const standin::Request &request) const;
    [[nodiscard]] bool hasSecondToken(const standin::Request &request) const;

    QString m_code;
    QString m_token;
    QString m_baseUrl;
    qint64 m_expiresAt; // seconds since the epoch
    QString m_secondCode; // empty: no second account
    QString m_secondToken;
};

// Compact JSON text; invalid UTF-8 in strings is replaced instead of throwing.
QByteArray dumpJson(const nlohmann::ordered_json &value);

} // namespace varazoz::fake
