#pragma once

#include <QCoroTask>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace varazoz {

// One running client per user. A start first offers its link (or nothing: "show yourself") to the client that
// already runs, over a local socket that only the same user can open; when one answers, the start is done
// and ends. Otherwise it becomes the running client and from then on receives the links of later starts.
//
// A start hands its link over only to a server that runs as the same user (on Windows pipe names are
// machine-wide, so another user could serve the name first); otherwise it fails without sending anything.
//
// A socket left behind by a crashed client does not block the next start: nothing answers at it, so it is
// removed and taken over. A lock file held by the running client keeps two starts at the same moment from
// both taking over.
//
// Wiring (main):
//     SingleInstance instance;
//     connect(&instance, &SingleInstance::claimed, ...);   // primary: build the client; forwarded: exit(0)
//     connect(&instance, &SingleInstance::activated, ...); // show the window; hand the link on
//     instance.claim(link);
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        primary, // this process is the running client
        forwarded, // the running client took the link; this process should end with code 0
        failed, // a client holds the name but did not answer in time, another user holds it, or the name
                // could not be taken
    };
    Q_ENUM(Role)

    struct Address
    {
        // The local server's name: on Unix a socket path in the user's private runtime folder, on Windows a
        // pipe name derived from the user name.
        QString serverName;
        // Held by the running client for its whole run.
        QString lockFile;
    };
    static Address defaultAddress();

    // `timeout` bounds the whole claim: connecting, waiting for the running client's answer, waiting for a
    // start that is taking over at the same moment.
    explicit SingleInstance(Address address = defaultAddress(),
        std::chrono::milliseconds timeout = std::chrono::seconds(3), QObject *parent = nullptr);
    ~SingleInstance() override;

    // What a start asks for.
    struct StartRequest
    {
        QUrl link; // empty: no link ("show yourself")
        bool startHidden = false; // start in the tray, the window not shown
    };
    // The client's command line, program name first, read before any Qt object exists: the forms
    // platform::readCommandLine accepts, for links of DeepLinkHandler::scheme(), where the link must also be
    // a well-formed URL. Nothing: the command line is wrong.
    static std::optional<StartRequest> readStartRequest(int argc, const char *const *argv);

    // Hands `link` (possibly empty) to the running client, or becomes the running client. Emits claimed()
    // once, possibly before this returns.
    void claim(const QUrl &link);
    Role role() const { return m_role; }
    const Address &address() const { return m_address; }

Q_SIGNALS:
    void claimed(varazoz::SingleInstance::Role role);
    // In the running client: a later start asked to be shown. `link` is its activation link, or empty.
    void activated(const QUrl &link);

private:
    enum class Delivery { taken, nobody, noAnswer, foreign };

    QCoro::Task<> run(QByteArray message);
    QCoro::Task<Delivery> forward(QByteArray message, std::chrono::steady_clock::time_point deadline);
    bool listen();
    void onNewConnection();
    void readMessage(QLocalSocket *socket);

    Address m_address;
    std::chrono::milliseconds m_timeout;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    Role m_role = Role::failed;
    bool m_claiming = false;
};

} // namespace varazoz
