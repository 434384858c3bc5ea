// Compiled and linked only (nothing runs it): the client's headers and libraries for Windows are all there.
#include <QApplication>
#include <QCoroLocalSocket>
#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTranslator>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <qt6keychain/keychain.h>

// Coroutine that sends a GET, suspends until the reply finishes and yields its HTTP status code,
// which is 0 when the reply carries no status.
static QCoro::Task<int> httpStatus(QNetworkAccessManager &network, QUrl url)
{
    QNetworkReply *reply = co_await network.get(QNetworkRequest(url));
    // deleteLater only queues deletion for the event loop, so the reply can still be read on the
    // next line.
    reply->deleteLater();
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QTranslator translator;
    // The translator is installed only when a locale-matched file with the "check" prefix loads
    // from the :/i18n resources.
    if (translator.load(QLocale(), QStringLiteral("check"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(&translator);

    const auto settings = nlohmann::json::parse(R"({"url": "http://127.0.0.1:9/"})");
    QNetworkAccessManager network;
    // Any status other than 200 makes the process exit with 1, including 0 when no server answers.
    httpStatus(network, QUrl(QString::fromStdString(settings["url"].get<std::string>())))
        .then([](int status) { QCoreApplication::exit(status == 200 ? 0 : 1); });

    auto *job = new QKeychain::ReadPasswordJob(QStringLiteral("check"));
    job->setKey(QStringLiteral("secret"));
    job->start();

    QQmlApplicationEngine engine;
    engine.loadFromModule("Check", "Main");
    // The event loop resumes the coroutine, and the value it passes to exit becomes the value
    // returned here.
    return app.exec();
}
