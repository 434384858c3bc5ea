#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace fakecore {

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as sent: raw path plus "?query"
    QByteArray rawPath; // target without the query
    QByteArray rawQuery; // without the "?"
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent, values with surrounding blanks trimmed
    QByteArray body;

    // The first value of the header `name` (case-insensitive name), or a null array.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// A small HTTP/1.1 server over QTcpServer that answers the way Go's net/http does for the handlers the
// controller uses: persistent connections, one request at a time per connection, a "Date" header, a
// "Content-Length" on every answer that may carry a body. The handler answers through the callback it is
// given, possibly later (delayed answers); requests on other connections are served meanwhile, so any
// number of slow answers run side by side.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(HttpResponse)>;
    using Handler = std::function<void(const HttpRequest &, Reply)>;

    explicit HttpServer(Handler handler, QObject *parent = nullptr);

    // Listens on the address; false with `error` set (Go's wording) when that fails.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 serverPort() const;

private:
    void onNewConnection();

    QTcpServer *m_server;
    Handler m_handler;
};

} // namespace fakecore
