// varazoz-fake-backend: the stand-in for the service's backend, for tests and the local demo.
// See README.md next to this file for the command line, the control interface and the demo data.

#include "demo_data.h"
#include "fake_backend_server.h"
#include "script_book.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <cstdio>

using namespace varazoz::fake;

namespace {

// Writes the program-prefixed message to standard error and returns exit status 2, so every usage
// or start-up error in main is a single `return fail(...)`.
int fail(const QString &message)
{
    std::fprintf(stderr, "varazoz-fake-backend: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varazoz-fake-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in backend of the VaraZOZ client, on loopback only."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Loopback address to listen on."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption codeOption(QStringLiteral("code"),
        QStringLiteral("The demo sign-in code (six hexadecimal digits); random when absent."),
        QStringLiteral("XXXXXX"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
        QStringLiteral("The login token the demo code is exchanged for; random when absent."), QStringLiteral("text"));
    const QCommandLineOption secondCodeOption(QStringLiteral("second-code"),
        QStringLiteral("The sign-in code of a second account (six hexadecimal digits); none when absent."),
        QStringLiteral("XXXXXX"));
    const QCommandLineOption secondTokenOption(QStringLiteral("second-token"),
        QStringLiteral("The login token of the second account; random when absent."), QStringLiteral("text"));
    const QCommandLineOption scriptOption(QStringLiteral("script"),
        QStringLiteral("A script file applied at start and again on every reset."), QStringLiteral("file"));
    const QCommandLineOption quietOption(
        QStringLiteral("quiet"), QStringLiteral("No line per request on standard error."));
    parser.addOptions({ portOption, hostOption, codeOption, tokenOption, secondCodeOption, secondTokenOption,
        scriptOption, quietOption });
    parser.process(app);

    // toUInt accepts values far above 65535, so the range is checked here before the cast to
    // quint16 further down.
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535"));

    const QString hostText = parser.value(hostOption);
    QHostAddress host(hostText == u"localhost" ? QStringLiteral("127.0.0.1") : hostText);
    // Traffic of the stand-ins never leaves this machine.
    if (host.isNull() || !host.isLoopback())
        return fail(QStringLiteral("--host must be a loopback address (127.0.0.0/8 or ::1)"));

    // A generated code goes through the same six-hex-digit check as a given one.
    QString code = parser.isSet(codeOption) ? parser.value(codeOption) : DemoData::randomCode();
    if (!QRegularExpression(QStringLiteral("^[0-9a-fA-F]{6}$")).match(code).hasMatch())
        return fail(QStringLiteral("--code needs six hexadecimal digits"));
    const QString token = parser.isSet(tokenOption) ? parser.value(tokenOption) : DemoData::randomToken();
    // Any whitespace or control character fails, so "abc def" is refused as a token.
    if (token.isEmpty() || token.contains(QRegularExpression(QStringLiteral("[\\s\\x00-\\x1f]"))))
        return fail(QStringLiteral("--token needs a non-empty text without blanks"));

    DemoData demo(code, token);
    if (parser.isSet(secondCodeOption)) {
        const QString secondCode = parser.value(secondCodeOption);
        // Compared without case, so "abcdef" and "ABCDEF" count as the same code and the second
        // account is refused.
        if (!QRegularExpression(QStringLiteral("^[0-9a-fA-F]{6}$")).match(secondCode).hasMatch()
            || secondCode.compare(code, Qt::CaseInsensitive) == 0)
            return fail(QStringLiteral("--second-code needs six hexadecimal digits other than the demo code"));
        const QString secondToken
            = parser.isSet(secondTokenOption) ? parser.value(secondTokenOption) : DemoData::randomToken();
        // Unlike the codes, the tokens only need to differ exactly; case counts here.
        if (secondToken.isEmpty() || secondToken == token
            || secondToken.contains(QRegularExpression(QStringLiteral("[\\s\\x00-\\x1f]"))))
            return fail(
                QStringLiteral("--second-token needs a non-empty text without blanks, other than the demo token"));
        demo.setSecondAccount(secondCode, secondToken);
    }

    ScriptBook script;
    if (parser.isSet(scriptOption)) {
        QFile file(parser.value(scriptOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        const QByteArray text = file.readAll();
        // The false argument turns parse exceptions off: bad JSON gives a discarded value, which
        // is checked before ScriptBook::parse is called and reported as "not JSON".
        const auto document = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
        QString error;
        const auto parsed = document.is_discarded() ? std::nullopt : ScriptBook::parse(document, &error);
        if (!parsed)
            return fail(QStringLiteral("bad script %1: %2")
                            .arg(file.fileName(), document.is_discarded() ? QStringLiteral("not JSON") : error));
        // Kept as the start script; the option's help says it is applied again on every reset.
        script = *parsed;
    }

    FakeBackendServer server(std::move(demo), script, parser.isSet(quietOption));
    // Port 0 asks the system for any free port.
    if (!server.listen(host, static_cast<quint16>(port)))
        return fail(
            QStringLiteral("cannot listen on %1 port %2: %3").arg(host.toString()).arg(port).arg(server.errorString()));

    // The first line is what tests and ./dev run read the port from.
    std::printf("listening on %s\n", qPrintable(server.baseUrl()));
    std::printf("demo sign-in code: %s\n", qPrintable(server.demo().code()));
    // Output to a pipe is block-buffered, so without this flush a reading process might not see
    // either line before the event loop starts.
    std::fflush(stdout);
    // Serves requests from the event loop until the process is stopped.
    return QCoreApplication::exec();
}
