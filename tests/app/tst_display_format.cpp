/*
 * Checks DisplayFormat's formatting functions with data-driven rows. The rows cover splitting a
 * trailing parenthesised qualifier off a country name and deriving its grouping key, and short
 * dates in three languages, with and without ICU. They also cover the localized text of outcome
 * codes, including a check that each code of the Outcome enum yields words.
 */
#include "display_format.h"
#include "localization.h"
#include "qt_compat.h"
#include "test_main.h"

#include <QMetaEnum>
#include <QTest>

using namespace varazoz;
using Code = Outcome::Code;

class TestDisplayFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the raw country, the label shown and the grouping key. Per these rows, only a
    // parenthesised part at the very end, after trimming, counts as a qualifier. It is trimmed and
    // joined with " · ", and an empty or blank qualifier is dropped.
    void countryLabel_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("key"); // what locations are grouped by
        QTest::newRow("qualifier split off") << "Germany (Frankfurt)" << "Germany · Frankfurt" << "Germany";
        QTest::newRow("no qualifier") << "Netherlands" << "Netherlands" << "Netherlands";
        QTest::newRow("blank qualifier dropped") << "USA ( )" << "USA" << "USA";
        QTest::newRow("empty qualifier dropped") << "USA ()" << "USA" << "USA";
        QTest::newRow("parentheses not at the end stay") << "A (b) c" << "A (b) c" << "A (b) c";
        // Only the final parenthesised group is split off: "Germany (Frankfurt) (2)" keeps
        // "(Frankfurt)" in both label and key and gets " · 2".
        QTest::newRow("only the last part counts") << "Germany (Frankfurt) (2)" << "Germany (Frankfurt) · 2" << "Germany (Frankfurt)";
        QTest::newRow("blanks around everything") << "  USA ( New York )  " << "USA · New York" << "USA";
        QTest::newRow("trailing line break is white space") << "Finland (Helsinki)\n" << "Finland · Helsinki" << "Finland";
        // With nothing before the parenthesis, the key is empty and the label still begins with
        // the separator rather than dropping it.
        QTest::newRow("only a qualifier") << "(Moscow)" << " · Moscow" << "";
        QTest::newRow("empty") << "" << "" << "";
        // Without a closing parenthesis there is no qualifier, and the input comes back unchanged
        // as both label and key.
        QTest::newRow("unclosed parenthesis") << "Turkey (Istanbul" << "Turkey (Istanbul" << "Turkey (Istanbul";
    }
    void countryLabel()
    {
        QFETCH(QString, country);
        QFETCH(QString, expected);
        QFETCH(QString, key);
        // Both functions get the same input, so each row pins the label and the key for one
        // spelling together.
        QCOMPARE(DisplayFormat::countryLabel(country), expected);
        QCOMPARE(DisplayFormat::countryKey(country), key);
    }

    // The ICU skeleton "yMMMd": abbreviated month, day and year in each language's own order and words.
    void shortDate_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // The time is late in the day, so a shift of even a few hours would show up as the wrong
        // date.
        const QDateTime march5(QDate(2026, 3, 5), QTime(23, 30));
        QTest::newRow("en") << march5 << "en" << "Mar 5, 2026";
        // ICU's Russian pattern puts a narrow no-break space before the year's abbreviation.
        QTest::newRow("ru") << march5 << "ru" << QStringLiteral("5 мар. 2026\u202Fг.");
        QTest::newRow("zh") << march5 << "zh" << "2026年3月5日";
        // The date the value carries in its own zone, not shifted into another one.
        QTest::newRow("late evening UTC stays on its day")
            << compat::utcDateTime(QDate(2025, 12, 31), QTime(23, 59)) << "en" << "Dec 31, 2025";
        // 01:00 at +3 hours is 22:00 UTC on 31 December. Expecting "Jan 1, 2025" shows that the
        // value's own offset is kept, not converted away.
        QTest::newRow("offset kept") << compat::offsetDateTime(QDate(2025, 1, 1), QTime(1, 0), 3 * 3600) << "en"
                                     << "Jan 1, 2025";
        // An invalid date-time gives an empty string, not a placeholder text.
        QTest::newRow("invalid") << QDateTime() << "en" << "";
    }
    void shortDate()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(DisplayFormat::shortDate(when, language), expected);
    }

    // Where the system has no ICU (Windows before 10 1903, Wine) the date reads as ICU would write it: every
    // month, in each interface language (with ICU present this compares against ICU itself).
    void withoutIcuReadsAsIcu_data()
    {
        QTest::addColumn<QString>("language");
        // The same check runs once per interface language, each covering all twelve months.
        for (const char *language : { "en", "ru", "zh" })
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void withoutIcuReadsAsIcu()
    {
        QFETCH(QString, language);
        for (int month = 1; month <= 12; ++month) {
            // The day is month + 9, so it runs from 10 to 21: each day has two digits and never
            // equals the month number, which exposes swapped day and month fields.
            const QDate date(2026, month, month + 9);
            // Noon UTC keeps the value away from any day boundary, so the ICU side formats the
            // same calendar day as the plain QDate given to the fallback.
            QCOMPARE(DisplayFormat::shortDateWithoutIcu(date, language),
                DisplayFormat::shortDate(compat::utcDateTime(date, QTime(12, 0)), language));
        }
    }

    // Every outcome in the three languages, from the translations the client ships: the Russian words are
    // the client's Russian texts exactly; values go in as they came, also one that holds a "%2"; the core's
    // own line and a failure's own words are not translated.
    void outcomeText_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("zh");
        // The helper starts a row with the outcome and returns the row's stream, so each call site
        // appends the three expected strings in column order: en, ru, zh.
        const auto row = [](const char *name, Code code, QStringList values = {}) -> QTestData & {
            return QTest::newRow(name) << Outcome(code, std::move(values));
        };
        row("subscriptionExpired", Code::subscriptionExpired)
            << "Subscription expired" << QStringLiteral("Подписка истекла") << QStringLiteral("订阅已过期");
        row("sessionInvalid", Code::sessionInvalid) << "Your session is no longer valid, please sign in again"
                                                    << QStringLiteral("Сессия недействительна, войдите снова")
                                                    << QStringLiteral("会话已失效，请重新登录");
        row("noConnection", Code::noConnection)
            << "No connection to the server" << QStringLiteral("Нет связи с сервером") << QStringLiteral("无法连接服务器");
        row("notAuthorized", Code::notAuthorized)
            << "Not signed in" << QStringLiteral("Не авторизован") << QStringLiteral("未登录");
        row("enterCode", Code::enterCode) << "Enter the code from the bot" << QStringLiteral("Введите код из бота")
                                          << QStringLiteral("请输入机器人提供的代码");
        row("noToken", Code::noToken) << "The server returned no token" << QStringLiteral("Сервер не вернул токен")
                                      << QStringLiteral("服务器未返回令牌");
        row("invalidCode", Code::invalidCode) << "Invalid or expired code"
                                              << QStringLiteral("Неверный или просроченный код")
                                              << QStringLiteral("代码无效或已过期");
        row("serverUnreachable", Code::serverUnreachable)
            << "Server unreachable — check your network. If you use mobile internet or a restricted Wi-Fi, try "
               "another network."
            << QStringLiteral("Сервер недоступен — проверьте сеть. Если используете мобильный интернет/Wi-Fi с "
                              "ограничениями, попробуйте сменить сеть.")
            << QStringLiteral("服务器无法访问 — 请检查网络。如果您使用受限的移动网络或 Wi-Fi，请尝试更换网络。");
        row("freeTunnelFailed", Code::freeTunnelFailed)
            << "Couldn't start the free tunnel. Check your internet and try again."
            << QStringLiteral("Не удалось поднять бесплатный туннель. Проверь интернет и попробуй ещё раз.")
            << QStringLiteral("无法建立免费隧道。请检查网络后重试。");
        row("freeHourOver", Code::freeHourOver) << "Free hour is over — activate a subscription in the bot."
                                                << QStringLiteral("Бесплатный час вышел — активируй подписку в боте.")
                                                << QStringLiteral("免费时长已用完 — 请在机器人中激活订阅。");
        // The value is substituted into the message: here the platform name completes the folder
        // path.
        row("coreNotFound", Code::coreNotFound, { "windows" })
            << "sing-box binary not found (assets/bin/windows/). See NEEDED_FROM_OWNER.md"
            << QStringLiteral("sing-box бинарь не найден (assets/bin/windows/). См. NEEDED_FROM_OWNER.md")
            << QStringLiteral("未找到 sing-box 程序（assets/bin/windows/）。参见 NEEDED_FROM_OWNER.md");
        // The system's reason is a value, so it stays in English inside every translated sentence.
        row("coreStartFailed", Code::coreStartFailed, { "Permission denied" })
            << "Couldn't start sing-box: Permission denied"
            << QStringLiteral("Не удалось запустить sing-box: Permission denied")
            << QStringLiteral("无法启动 sing-box：Permission denied");
        row("coreExited", Code::coreExited, { "-9" }) << "sing-box exited with code -9"
                                                      << QStringLiteral("sing-box завершился с кодом -9")
                                                      << QStringLiteral("sing-box 已退出，代码 -9");
        // The core's line is the only value and becomes the whole text, with no prefix in any
        // language.
        row("coreError", Code::coreError, { "FATAL[0000] start service: bind: address in use" })
            << "FATAL[0000] start service: bind: address in use" << "FATAL[0000] start service: bind: address in use"
            << "FATAL[0000] start service: bind: address in use";
        row("tunnelNotCreated", Code::tunnelNotCreated)
            << "Couldn't create the VPN tunnel. Run VaraZOZ as administrator and make sure that wintun.dll is next "
               "to sing-box.exe."
            << QStringLiteral("Не удалось создать VPN-туннель. Запустите VaraZOZ от имени администратора и "
                              "убедитесь, что рядом с sing-box.exe есть wintun.dll.")
            << QStringLiteral("无法创建 VPN 隧道。请以管理员身份运行 VaraZOZ，并确认 sing-box.exe 旁边有 wintun.dll。");
        row("noPrivateFolder", Code::noPrivateFolder, { "No such file or directory" })
            << "No private folder for the sing-box files: No such file or directory"
            << QStringLiteral("Нет личной папки для файлов sing-box: No such file or directory")
            << QStringLiteral("没有存放 sing-box 文件的私有文件夹：No such file or directory");
        // Two values fill two placeholders in order: the path first, then the system's reason.
        row("fileNotWritten", Code::fileNotWritten, { "/run/user/1000/varazoz_singbox.json", "No space left on device" })
            << "Couldn't write /run/user/1000/varazoz_singbox.json: No space left on device"
            << QStringLiteral("Не удалось записать /run/user/1000/varazoz_singbox.json: No space left on device")
            << QStringLiteral("无法写入 /run/user/1000/varazoz_singbox.json：No space left on device");
        // The first value itself contains "%2". The expected text keeps it literally and still
        // puts the second value at the end, so substitution must not look again at text already
        // inserted.
        row("fileNotOpened, a %2 in the path", Code::fileNotOpened, { "C:\\Users\\a%2b\\log", "Access is denied." })
            << "Couldn't open C:\\Users\\a%2b\\log: Access is denied."
            << QStringLiteral("Не удалось открыть C:\\Users\\a%2b\\log: Access is denied.")
            << QStringLiteral("无法打开 C:\\Users\\a%2b\\log：Access is denied.");
        // A plain failure shows its single value as is, like a core error.
        row("failure", Code::failure, { "keyring locked" }) << "keyring locked" << "keyring locked"
                                                            << "keyring locked";
        // unknownFailure carries no values and maps to a fixed translated phrase.
        row("unknownFailure", Code::unknownFailure)
            << "unknown error" << QStringLiteral("неизвестная ошибка") << QStringLiteral("未知错误");
    }
    void outcomeText()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, en);
        QFETCH(QString, ru);
        QFETCH(QString, zh);
        // The active locale is switched before each comparison as well as passed to outcomeText,
        // because the words come from the installed translations. Returning to English last
        // catches a translation that lingers after switching away.
        Localization l10n({ QStringLiteral("en") });
        QCOMPARE(DisplayFormat::outcomeText(outcome, QStringLiteral("en")), en);
        l10n.setLocale(QStringLiteral("ru"));
        QCOMPARE(DisplayFormat::outcomeText(outcome, QStringLiteral("ru")), ru);
        l10n.setLocale(QStringLiteral("zh"));
        QCOMPARE(DisplayFormat::outcomeText(outcome, QStringLiteral("zh")), zh);
        l10n.setLocale(QStringLiteral("en"));
        QCOMPARE(DisplayFormat::outcomeText(outcome, QStringLiteral("en")), en);
    }

    // No code is left without words of its own, a new one included.
    void everyCodeHasWords()
    {
        // The enum is walked through its meta-object, so a code added later is covered without a
        // new row here.
        const QMetaEnum codes = QMetaEnum::fromType<Code>();
        for (int i = 0; i < codes.keyCount(); ++i) {
            const auto code = Code(codes.value(i));
            // Two values are passed to every code, so a message with up to two placeholders is
            // filled. Any '%' left in the text counts as an unfilled placeholder, and the failure
            // message names the enum key.
            const QString words = DisplayFormat::outcomeText(Outcome(code, { "A", "B" }), QStringLiteral("en"));
            QVERIFY2(!words.isEmpty() && !words.contains(u'%'), codes.key(i));
        }
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestDisplayFormat)
#include "tst_display_format.moc"
