// Captures the bytes that the client writes to the core's configuration file for every input under
// tests/data/core_config, as the pipeline computes them now: a backend answer goes through ConfigService, a
// free-hour answer through ApiClient, a stored text is taken as the cache hands it back; the controller then
// applies the chosen location and the engine prepares the result before writing it as UTF-8.
//
//   capture_core_config <data folder>
//
// Writes <data folder>/expected/<kind>/<input>.<n> and <data folder>/cases.json (one entry per input and
// location). The controller secret of the run is written as @CONTROLLER_SECRET@.

#include "backend_fixture.h"
#include "config_service.h"
#include "coro_test.h"
#include "singbox_migrate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace varazoz;
using namespace varazoz::test;
using Json = nlohmann::ordered_json;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

PeerAnswer answerFor(const QString &fileName, const QByteArray &body)
{
    return fileName.endsWith(QLatin1String(".txt")) ? PeerAnswer::text(body) : PeerAnswer::json(body);
}

std::optional<QString> configFromAnswer(const QString &fileName, const QByteArray &body)
{
    BackendFixture f;
    f.peer.script(QStringLiteral("/app/config"), { answerFor(fileName, body) });
    ConfigService service(f.api.get(), &f.storage);
    const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
    if (!outcome.value)
        return std::nullopt;
    return outcome.value->config();
}

std::optional<QString> configFromOnboard(const QString &fileName, const QByteArray &body)
{
    BackendFixture f;
    f.peer.script(QStringLiteral("/app/onboard"), { answerFor(fileName, body) });
    const auto outcome = run(f.api->fetchOnboardConfig(QStringLiteral("app-1-2")));
    if (!outcome.value || !*outcome.value)
        return std::nullopt;
    return (*outcome.value)->config;
}

// No location, blank ones, one that no selector holds, and every member of the first selector.
QList<std::optional<QString>> tagsFor(const QString &config)
{
    QList<std::optional<QString>> tags { std::nullopt, QString(), QStringLiteral(" \t "),
        QStringLiteral("no-such-location") };
    const QByteArray utf8 = config.toUtf8();
    const Json document = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (!document.is_object() || !document.contains("outbounds") || !document["outbounds"].is_array())
        return tags;
    for (const Json &outbound : document["outbounds"]) {
        if (!outbound.is_object() || outbound.value("type", Json()) != "selector")
            continue;
        if (outbound.contains("outbounds") && outbound["outbounds"].is_array()) {
            for (const Json &member : outbound["outbounds"]) {
                const QString text
                    = QString::fromStdString(member.is_string() ? member.get<std::string>() : member.dump());
                if (!tags.contains(std::optional<QString>(text)))
                    tags << text;
            }
        }
        break;
    }
    return tags;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_core_config <data folder>\n");
        return 2;
    }
    QTemporaryDir preferences;
    usePrivatePreferences(preferences, QStringLiteral("capture_core_config"));
    const QDir data(QString::fromLocal8Bit(argv[1]));
    const QByteArray secret = controllerSecret().toUtf8();

    Json cases = Json::array();
    for (const QString &kind : { QStringLiteral("answers"), QStringLiteral("onboard"), QStringLiteral("texts") }) {
        const QStringList files = QDir(data.filePath(kind)).entryList(QDir::Files, QDir::Name);
        for (const QString &fileName : files) {
            const QString source = kind + u'/' + fileName;
            const QByteArray bytes = readAll(data.filePath(source));
            std::optional<QString> config;
            if (kind == u"answers")
                config = configFromAnswer(fileName, bytes);
            else if (kind == u"onboard")
                config = configFromOnboard(fileName, bytes);
            else
                config = QString::fromUtf8(bytes);
            if (!config) {
                std::fprintf(stderr, "%s: refused, no configuration\n", qPrintable(source));
                return 1;
            }
            // The free hour starts without a chosen location.
            const QList<std::optional<QString>> tags
                = kind == u"onboard" ? QList<std::optional<QString>> { std::nullopt } : tagsFor(*config);
            for (qsizetype i = 0; i < tags.size(); ++i) {
                const QString located = applySelectedLocation(*config, tags[i]);
                QByteArray file = migrateSingboxConfig(located).toUtf8();
                file.replace(secret, "@CONTROLLER_SECRET@");
                const QString expected = QStringLiteral("expected/%1.%2").arg(source).arg(i);
                writeAll(data.filePath(expected), file);
                cases.push_back({ { "source", source.toStdString() },
                    { "tag", tags[i] ? Json(tags[i]->toStdString()) : Json() },
                    { "expected", expected.toStdString() } });
            }
        }
    }
    writeAll(data.filePath(QStringLiteral("cases.json")), QByteArray::fromStdString(cases.dump(1) + '\n'));
    std::printf("%zu cases\n", cases.size());
    return 0;
}
