/*
 * Tests the deep-link handler with its two hooks, isSignedIn and login, both closures over
 * test-local state. The table-driven test replays links in order, toggling the sign-in flag
 * between them, and checks which codes reach login. The rows expect only six hexadecimal
 * characters to count as a code, in a case-sensitive comparison. The logging test swaps in a
 * capturing message handler around four calls and checks the lines written.
 */
#include "deep_link_handler.h"
#include "logging.h"
#include "test_main.h"

#include <QLoggingCategory>
#include <QTest>

using namespace varazoz;

namespace {

// Global because a QtMessageHandler is a plain function pointer with no context to carry a list;
// cleared before each capture.
QStringList g_messages;

// Ignores type and context, so every message logged while installed is kept, not only those of
// lcApp.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

} // namespace

class TestDeepLinkHandler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row is one run of the client: links arrive in order, "signin"/"logout" change the sign-in phase in
    // between, and `logins` are the sign-ins that must start, in order.
    void linksStartSignIns_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("logins");

        QTest::newRow("another scheme") << QStringList { "https://varazoz.app/auth?code=abc123" } << QStringList {};
        QTest::newRow("no code") << QStringList { "varazoz://auth" } << QStringList {};
        QTest::newRow("empty code") << QStringList { "varazoz://auth?code=" } << QStringList {};
        QTest::newRow("seven digits") << QStringList { "varazoz://auth?code=abc1234" } << QStringList {};
        QTest::newRow("five digits") << QStringList { "varazoz://auth?code=abc12" } << QStringList {};
        QTest::newRow("letter beyond f") << QStringList { "varazoz://auth?code=abc12g" } << QStringList {};
        // The rejected abc12g does not become the remembered code, so the valid abc123 after it
        // still starts a sign-in.
        QTest::newRow("rejected code is not remembered")
            << QStringList { "varazoz://auth?code=abc12g", "varazoz://auth?code=abc123" } << QStringList { "abc123" };
        QTest::newRow("valid code") << QStringList { "varazoz://auth?code=abc123" } << QStringList { "abc123" };
        QTest::newRow("same link twice") << QStringList { "varazoz://auth?code=abc123", "varazoz://auth?code=abc123" }
                                         << QStringList { "abc123" };
        QTest::newRow("second code") << QStringList { "varazoz://auth?code=abc123", "varazoz://auth?code=def456" }
                                     << QStringList { "abc123", "def456" };
        // Only the latest code is kept: abc123 starts, def456 starts and replaces it, so the
        // second abc123 differs from it and starts again.
        QTest::newRow("only the last code is remembered")
            << QStringList { "varazoz://a?code=abc123", "varazoz://a?code=def456", "varazoz://a?code=abc123" }
            << QStringList { "abc123", "def456", "abc123" };
        QTest::newRow("mixed letter case kept")
            << QStringList { "varazoz://auth?code=AbC12f" } << QStringList { "AbC12f" };
        QTest::newRow("codes differing in case are different") << QStringList { "varazoz://auth?code=abcdef",
            "varazoz://auth?code=ABCDEF" } << QStringList { "abcdef", "ABCDEF" };
        QTest::newRow("scheme in capitals") << QStringList { "VARAZOZ://auth?code=abc123" } << QStringList { "abc123" };
        // %20 and %09 decode to a space and a tab, which are trimmed; a blank inside the code is
        // rejected instead.
        QTest::newRow("blanks trimmed") << QStringList { "varazoz://auth?code=%20abc123%09" }
                                        << QStringList { "abc123" };
        QTest::newRow("plus is a blank") << QStringList { "varazoz://auth?code=+abc123+" } << QStringList { "abc123" };
        QTest::newRow("percent-encoded digits")
            << QStringList { "varazoz://auth?code=%61bc%31%323" } << QStringList { "abc123" };
        QTest::newRow("blank inside") << QStringList { "varazoz://auth?code=abc%20123" } << QStringList {};
        QTest::newRow("host, path and other parameters ignored")
            << QStringList { "varazoz:login/x?from=bot&code=abc123&start=app" } << QStringList { "abc123" };
        QTest::newRow("while signed in") << QStringList { "signin", "varazoz://auth?code=abc123" } << QStringList {};
        // A code received while signed in is still remembered, so the same code after logout is
        // ignored.
        QTest::newRow("same code after logout still ignored") << QStringList { "signin", "varazoz://auth?code=abc123",
            "logout", "varazoz://auth?code=abc123" } << QStringList {};
        QTest::newRow("new code after logout") << QStringList { "signin", "varazoz://auth?code=abc123", "logout",
            "varazoz://auth?code=def456" } << QStringList { "def456" };
        // Signing in and out between two identical links does not clear the remembered code, so
        // only one sign-in starts.
        QTest::newRow("after a sign-in from a link, the same link again") << QStringList { "varazoz://auth?code=abc123",
            "signin", "logout", "varazoz://auth?code=abc123" } << QStringList { "abc123" };
    }

    void linksStartSignIns()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, logins);

        // Captured by reference, so the "signin" and "logout" steps change what isSignedIn returns
        // between handle calls.
        bool signedIn = false;
        QStringList started;
        DeepLinkHandler handler({
            .isSignedIn = [&] { return signedIn; },
            .login = [&](const QString &code) { started.append(code); },
        });
        for (const QString &step : steps) {
            if (step == QLatin1String("signin"))
                signedIn = true;
            else if (step == QLatin1String("logout"))
                signedIn = false;
            else
                handler.handle(QUrl(step));
        }
        QCOMPARE(started, logins);
    }

    // Every code acted on writes one line with a placeholder; the code itself never reaches the log, not even
    // for a link ignored because the client is signed in.
    void logLineNeverHoldsTheCode()
    {
        auto &category = const_cast<QLoggingCategory &>(lcApp());
        category.setEnabled(QtDebugMsg, true);
        g_messages.clear();
        // The previous handler is saved and restored below so that later tests log as before.
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);

        bool signedIn = false;
        int logins = 0;
        DeepLinkHandler handler(
            { .isSignedIn = [&] { return signedIn; }, .login = [&](const QString &) { ++logins; } });
        handler.handle(QUrl(QStringLiteral("varazoz://auth?code=C0FFEE")));
        handler.handle(QUrl(QStringLiteral("varazoz://auth?code=C0FFEE"))); // already acted on: no line
        handler.handle(QUrl(QStringLiteral("varazoz://auth?code=12345g"))); // not a code: no line
        signedIn = true;
        // Signed in, so no sign-in starts, yet one line is still expected for this code.
        handler.handle(QUrl(QStringLiteral("varazoz://auth?code=BADC0D")));

        qInstallMessageHandler(previous);
        category.setEnabled(QtDebugMsg, false);

        QCOMPARE(logins, 1);
        // Two lines: one for the first C0FFEE and one for BADC0D. The repeated code and the
        // non-hex one write none.
        QCOMPARE(g_messages.size(), 2);
        for (const QString &message : std::as_const(g_messages)) {
            QVERIFY2(message.startsWith(QLatin1String("[deeplink] activate code=")), qPrintable(message));
            QVERIFY2(!message.contains(QLatin1String("C0FFEE"), Qt::CaseInsensitive), qPrintable(message));
            QVERIFY2(!message.contains(QLatin1String("BADC0D"), Qt::CaseInsensitive), qPrintable(message));
            // Proves that a placeholder, not an empty value, follows the prefix.
            QVERIFY2(message.size() > QLatin1String("[deeplink] activate code=").size(), "a placeholder follows");
        }
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestDeepLinkHandler)
#include "tst_deep_link_handler.moc"
