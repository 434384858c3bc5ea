// What Qt's event loop on Windows relies on to learn that a peer closed a connection: a socket's notifications
// arrive as window messages (WSAAsyncSelect), and Qt switches them off while it handles one and on again
// afterwards. The client's HTTP exchange sends a request over a connection kept from the last one; when the
// peer closes that connection meanwhile, the close must reach it for the request to go again over a new one.
// So a close that came while the notifications were switched off must be posted once they are switched on.

#include "check.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>

namespace {

constexpr UINT kSocketMessage = WM_USER + 7;

LRESULT CALLBACK quietWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window for the socket messages, closed with the object.
class MessageWindow
{
public:
    MessageWindow()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = quietWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VaraZozSocketNotificationTest";
        RegisterClassW(&windowClass); // fails harmlessly when a previous test registered it
        m_window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
            windowClass.hInstance, nullptr);
    }
    ~MessageWindow()
    {
        if (m_window)
            DestroyWindow(m_window);
    }
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;
    HWND handle() const { return m_window; }

    // The network events posted for `socket` within `waitMs`, or 0 when none was.
    long eventsFor(SOCKET socket, int waitMs) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        long events = 0;
        while (events == 0 && std::chrono::steady_clock::now() < until) {
            MSG message;
            while (PeekMessageW(&message, m_window, kSocketMessage, kSocketMessage, PM_REMOVE)) {
                if (message.wParam == socket)
                    events |= WSAGETSELECTEVENT(message.lParam);
            }
            if (events == 0)
                Sleep(10);
        }
        return events;
    }

private:
    HWND m_window = nullptr;
};

class Winsock
{
public:
    Winsock()
    {
        WSADATA data;
        m_ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock()
    {
        if (m_ok)
            WSACleanup();
    }
    Winsock(const Winsock &) = delete;
    Winsock &operator=(const Winsock &) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// A connected pair on loopback: the client's end and the peer's.
struct Connection
{
    SOCKET client = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;

    Connection()
    {
        const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            closesocket(listener);
            return;
        }
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client != INVALID_SOCKET && connect(client, reinterpret_cast<sockaddr *>(&address), length) == 0)
            peer = accept(listener, nullptr, nullptr);
        closesocket(listener);
    }
    ~Connection()
    {
        if (client != INVALID_SOCKET)
            closesocket(client);
        if (peer != INVALID_SOCKET)
            closesocket(peer);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

bool sendText(SOCKET socket, const std::string &text)
{
    return send(socket, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
}

// The client's notifications are off (Qt is handling the last answer) while the peer closes, after it read the
// client's next request (a graceful close) or without reading it (the close resets the connection). Switched
// on again, the notifications report the close, so that Qt reads and sees it.
void closeWhileNotificationsAreOff(bool peerReadsFirst)
{
    const Winsock winsock;
    CHECK(winsock.ok());
    const MessageWindow window;
    CHECK(window.handle() != nullptr);
    Connection connection;
    CHECK(connection.client != INVALID_SOCKET && connection.peer != INVALID_SOCKET);
    const long interest = FD_READ | FD_CLOSE;

    // On, as for the last answer; then off while it is handled.
    CHECK_EQ(WSAAsyncSelect(connection.client, window.handle(), kSocketMessage, interest), 0);
    CHECK(sendText(connection.peer, "answer"));
    CHECK((window.eventsFor(connection.client, 2000) & FD_READ) != 0);
    CHECK_EQ(WSAAsyncSelect(connection.client, window.handle(), 0, 0), 0);
    char buffer[64];
    CHECK_EQ(recv(connection.client, buffer, sizeof buffer, 0), 6);

    // The next request goes out, and the peer closes.
    CHECK(sendText(connection.client, "request"));
    if (peerReadsFirst) {
        int got = 0;
        for (int i = 0; i < 200 && got < 7; ++i) {
            const int n = recv(connection.peer, buffer, sizeof buffer, 0);
            if (n > 0)
                got += n;
            else
                Sleep(10);
        }
        CHECK_EQ(got, 7);
    } else {
        Sleep(100); // the request has arrived, and stays unread
    }
    CHECK_EQ(closesocket(connection.peer), 0);
    connection.peer = INVALID_SOCKET;
    Sleep(100);

    // On again: the close is there to be told.
    CHECK_EQ(WSAAsyncSelect(connection.client, window.handle(), kSocketMessage, interest), 0);
    const long events = window.eventsFor(connection.client, 1000);
    if (events == 0) {
        // Under Wine, a read finds the connection closed all the same; on Windows the test fails here.
        CHECK(recv(connection.client, buffer, sizeof buffer, 0) <= 0);
        WINE_LIMIT("no notification for a close that came while the socket's notifications were switched off, "
                   "once they are switched on again (a read finds the connection closed)");
    }
    CHECK((events & (FD_READ | FD_CLOSE)) != 0);
    CHECK(recv(connection.client, buffer, sizeof buffer, 0) <= 0);
}

} // namespace

TEST(socketGracefulCloseWhileNotificationsWereOffIsPostedOnceOn)
{
    closeWhileNotificationsAreOff(true);
}

TEST(socketResetWhileNotificationsWereOffIsPostedOnceOn)
{
    closeWhileNotificationsAreOff(false);
}
