#pragma once

// The real client for screen tests: the composition root with an in-memory secure store, the preferences
// store in a throw-away folder, the stand-in backend as both base URLs and, on request, the stand-in core
// where the engine looks for it (its controller on a free loopback port). Main.qml is loaded offscreen and
// shown, so the splash routes exactly as in the client.

#include "app_context.h"
#include "core_fixture.h"
#include "desktop_vpn_engine.h"
#include "fake_backend_process.h"
#include "loopback_peers.h"
#include "memory_secure_store.h"
#include "messages.h"
#include "window_setup.h"
#include "wine.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace varazoz::test {

// The "text" of an item, or a marker when the item is missing, for comparisons.
// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
inline double contrast(QColor a, QColor b)
{
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline QString text(const QObject *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// The name a screen reader hears for an item.
inline QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
}

// Every visual descendant of `item`, depth first.
inline void collect(QQuickItem *item, QList<QQuickItem *> &into)
{
    for (QQuickItem *descendant : item->childItems()) {
        into << descendant;
        collect(descendant, into);
    }
}

// The first visual descendant of `item` with this object name (delegates and dialog contents are visual
// descendants only, not QObject children).
inline QQuickItem *child(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> all;
    if (item)
        collect(item, all);
    for (QQuickItem *candidate : all) {
        if (candidate->objectName() == name)
            return candidate;
    }
    return nullptr;
}

// Every text the message area at the bottom of the window showed, in order.
struct MessageLog
{
    QStringList texts;
    QObject context;
    explicit MessageLog(Messages *messages)
    {
        QObject::connect(messages, &Messages::currentChanged, &context, [this, messages] {
            if (messages->showing())
                texts << messages->current();
        });
    }
};

// Records the links the client hands to the system instead of opening them.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    LinkRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~LinkRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// Records the objects for which the client raises the screen reader's alert event, while it lives.
class AlertRecorder
{
public:
    // Accessibility is switched on as a screen reader that registers with the platform does: events reach
    // the handler only while it is on.
    AlertRecorder()
    {
        s_current = this;
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
        QAccessible::installUpdateHandler(&AlertRecorder::handle);
    }
    ~AlertRecorder()
    {
        QAccessible::installUpdateHandler(nullptr);
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        s_current = nullptr;
    }
    AlertRecorder(const AlertRecorder &) = delete;
    AlertRecorder &operator=(const AlertRecorder &) = delete;

    QList<QPointer<QObject>> alerted;
    bool contains(const QObject *object) const
    {
        return std::any_of(alerted.cbegin(), alerted.cend(), [&](const QPointer<QObject> &o) { return o == object; });
    }

private:
    static void handle(QAccessibleEvent *event)
    {
        if (s_current && event->type() == QAccessible::Alert)
            s_current->alerted << event->object();
    }
    static inline AlertRecorder *s_current = nullptr;
};

inline const QUrl kTestBotUrl(QStringLiteral("https://t.me/varazoz_test_bot"));
// The stand-in backend's sign-in code in these tests (it accepts it in any letter case).
inline const QString kDemoCode = QStringLiteral("AB12CD");
inline const QString kSecondCode = QStringLiteral("5E6F70");

struct ClientSetup
{
    QString language = QStringLiteral("en");
    // Install the stand-in core where the engine looks for it.
    bool withCore = false;
    Timing timing = Timing {}.scaled(10);
    // Let the stand-in's announcements show over the home screen; otherwise they count as seen, so that no
    // dialog covers the screen under test.
    bool announcements = false;
    // More options for the stand-in backend (a second account: "--second-code", kSecondCode).
    QStringList backendArguments;
    // Runs on the QML engine before Main.qml loads (a benchmark redirects the module's files with it).
    std::function<void(QQmlEngine *)> prepareEngine;
    // The notification-area icon the client uses; empty: the system's.
    TrayService *trayService = nullptr;
    // Start as the start at login does: the window prepared but not shown, the tray at once.
    bool startHidden = false;
    // The tray's icon file; empty: where the client looks beside its executable (nothing, for a test).
    QString trayIconPath;
};

class ClientFixture
{
public:
    using Setup = ClientSetup;

private:
    Setup m_setup;
    QTemporaryDir m_dir;

public:
    explicit ClientFixture(Setup setup = {})
        : m_setup(std::move(setup))
        , backend(QStringList { QStringLiteral("--code"), kDemoCode } + m_setup.backendArguments)
    {
        if (QCoreApplication::organizationName().isEmpty())
            QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-tests"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QSettings().clear();
        if (!m_setup.announcements)
            QSettings().setValue(QStringLiteral("announcement_last_seen_id"), std::numeric_limits<int>::max());
        QDir(m_dir.path()).mkpath(QStringLiteral("app"));
        QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
    }

    ~ClientFixture()
    {
        // The window and its screens go before the services they use.
        removePieces();
        m_engine.reset();
        m_context.reset();
        qunsetenv("FAKE_CORE_LISTEN");
        QSettings().clear();
    }

    FakeBackendProcess backend;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();

    // A stored sign-in: the onboarding flag and the backend's token.
    void signIn()
    {
        store->values().insert(QStringLiteral("varazoz_onboarding_done"), QStringLiteral("1"));
        store->values().insert(QStringLiteral("varazoz_token"), backend.token());
    }
    void setAutoConnect(const QVariant &value) { QSettings().setValue(QStringLiteral("setting_auto_connect"), value); }

    // A signed-in client shown on its home screen (the stand-in backend started if it is not yet).
    bool startSignedIn()
    {
        if (!backend.isRunning() && !backend.start())
            return false;
        signIn();
        return start() && waitForScreen(QStringLiteral("HomeScreen"));
    }

    // The settings screen, reached from the home screen by its button; signs in and starts the client first
    // when it has no window yet.
    bool openSettings()
    {
        if (!m_window && !startSignedIn())
            return false;
        if (!waitForScreen(QStringLiteral("HomeScreen")))
            return false;
        click(find(QStringLiteral("settingsButton")));
        return waitForScreen(QStringLiteral("SettingsScreen"));
    }

    // A component of the App module made from `qml` ("ConnectButton { ... }"), on top of the window's
    // content, until removePieces().
    QQuickItem *addPiece(const QByteArray &qml)
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport App\n" + qml, QUrl(QStringLiteral("qrc:/tests/Piece.qml")));
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        item->setParentItem(m_window->contentItem());
        item->setZ(1000);
        m_pieces << item;
        return item;
    }
    void removePieces()
    {
        for (const auto &item : std::as_const(m_pieces))
            delete item.data();
        m_pieces.clear();
    }

    // Starts the stand-in backend, builds the composition root, loads and shows the window.
    bool start()
    {
        if (!backend.isRunning() && !backend.start()) {
            qWarning("stand-in backend: %s", qPrintable(backend.errorString()));
            return false;
        }
        createContext();
        return loadWindow();
    }

    void createContext()
    {
        AppContext::Options options;
        options.timing = m_setup.timing;
        options.timing.engineSettle = coreSettle(options.timing.engineSettle);
        options.endpoints = Endpoints::defaults();
        options.endpoints.apiPrimary = backend.baseUrl();
        options.endpoints.apiFallback = backend.baseUrl();
        options.endpoints.botUrl = kTestBotUrl;
        options.systemLanguages = { m_setup.language };
        options.secureStore = store;
        options.engineExecutableDir = m_dir.filePath(QStringLiteral("app"));
        options.engineTempDir = m_dir.filePath(QStringLiteral("tmp"));
        options.watchSystemEvents = false;
        options.trayService = m_setup.trayService;
        options.trayIconPath = m_setup.trayIconPath;
        options.startHidden = m_setup.startHidden;
        if (m_setup.withCore) {
            installCore();
            const quint16 port = freeLoopbackPort();
            qputenv("FAKE_CORE_LISTEN", QByteArray("127.0.0.1:") + QByteArray::number(port));
            options.controller.port = port;
        }
        m_context = std::make_unique<AppContext>(std::move(options));
    }

    bool loadWindow()
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_context->attach(m_engine.get());
        if (m_setup.prepareEngine)
            m_setup.prepareEngine(m_engine.get());
        m_engine->load(varazoz::mainQmlUrl());
        if (m_engine->rootObjects().isEmpty())
            return false;
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        if (!m_window)
            return false;
        m_context->setWindow(m_window);
        prepareWindow(m_window);
        if (m_setup.startHidden)
            return true;
        showAndFocus(m_window);
        return QTest::qWaitForWindowExposed(m_window);
    }

    AppContext *context() const { return m_context.get(); }
    QQuickWindow *window() const { return m_window; }
    QQmlEngine *engine() const { return m_engine.get(); }

    QQuickItem *currentScreen() const
    {
        auto *stack = m_window ? m_window->findChild<QObject *>(QStringLiteral("navigation")) : nullptr;
        return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    }
    QString currentScreenName() const
    {
        const QQuickItem *screen = currentScreen();
        return screen ? screen->objectName() : QString();
    }
    int stackDepth() const
    {
        auto *stack = m_window ? m_window->findChild<QObject *>(QStringLiteral("navigation")) : nullptr;
        return stack ? stack->property("depth").toInt() : -1;
    }
    // Waits until `name` is the current screen and its page transition has finished.
    bool waitForScreen(const QString &name, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor(
            [&] {
                auto *stack = m_window->findChild<QObject *>(QStringLiteral("navigation"));
                return currentScreenName() == name && stack && !stack->property("busy").toBool();
            },
            timeoutMs);
    }
    void goTo(const QString &name) const { QMetaObject::invokeMethod(m_window, "goTo", Q_ARG(QVariant, name)); }

    // An item of the current screen (or of the whole window) by object name.
    template <typename T = QQuickItem> T *find(const QString &objectName) const
    {
        if (QQuickItem *screen = currentScreen()) {
            if (auto *item = screen->findChild<T *>(objectName))
                return item;
        }
        return m_window ? m_window->findChild<T *>(objectName) : nullptr;
    }

    // A press on the item's centre, in the window it shows in, after scrolling it into view as a user would
    // (how far down a row sits depends on the fonts the system has).
    static void click(QQuickItem *item)
    {
        QVERIFY(item);
        QVERIFY(item->isVisible());
        QVERIFY(item->window());
        scrollIntoView(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QVERIFY2(QRectF(QPointF(), item->window()->size()).contains(centre),
            qPrintable(QStringLiteral("%1 is outside its window").arg(item->objectName())));
        QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Every view around `item` scrolled so far that the item's centre shows in it.
    static void scrollIntoView(QQuickItem *item)
    {
        for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
            if (!view->inherits("QQuickFlickable"))
                continue;
            const qreal centre = item->mapToItem(view, QPointF(0, item->height() / 2)).y();
            if (centre >= 0 && centre <= view->height())
                continue;
            const qreal furthest = std::max(0.0, view->property("contentHeight").toReal() - view->height());
            const qreal contentY = view->property("contentY").toReal() + centre - view->height() / 2;
            view->setProperty("contentY", std::clamp(contentY, 0.0, furthest));
        }
    }

    // The window a dialog of Qt Quick's own (the file chooser) shows in, once open: with Qt 6.8 a window of
    // its own, with earlier Qts the client's window.
    QQuickWindow *dialogWindow() const
    {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            if (window != m_window && window->isVisible() && qobject_cast<QQuickWindow *>(window))
                return static_cast<QQuickWindow *>(window);
        }
        return m_window;
    }

    // A screen reader's press (the platform bridges call the same action interface): true when the item
    // offers the press action.
    static bool pressAccessibly(QQuickItem *item)
    {
        QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }

    // The application goes to the background and comes back, as when the user switches to Telegram and back.
    static void leaveAndReturn()
    {
        QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationInactive);
        QTest::qWait(20);
        QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(20);
    }

    QString coreSlot() const
    {
        return m_dir.filePath(QStringLiteral("app")) + QStringLiteral("/data/")
            + coreAssetFolder() + QStringLiteral("/assets/bin/") + CoreFixture::coreInPlatformFolder();
    }

private:
    void installCore()
    {
        const QString slot = coreSlot();
        QDir().mkpath(QFileInfo(slot).path());
        QFile::remove(slot);
#ifdef Q_OS_WIN
        QFile::copy(QStringLiteral(VARAZOZ_FAKE_CORE), slot); // a link to it would be a .lnk file, no program
#else
        QFile::link(QStringLiteral(VARAZOZ_FAKE_CORE), slot);
#endif
    }

    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QList<QPointer<QQuickItem>> m_pieces;
};

} // namespace varazoz::test
