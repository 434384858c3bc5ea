#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

class QSocketNotifier;

namespace varazoz {

class DesktopVpnEngine;

// The client's own termination requests: SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break, closing the
// console, log-off and shut-down). On one, the engine ends its core first (asked, then killed after its
// grace time) and removes the core's files, then the client ends with exit code 0; no status is reported.
//
// Watching starts with watch() (the composition root calls it at the engine's first start) and ends with
// this object; a client that watches nothing is ended by these requests as the system does by default.
class TerminationWatch : public QObject
{
    Q_OBJECT
public:
    explicit TerminationWatch(DesktopVpnEngine *engine, QObject *parent = nullptr);
    ~TerminationWatch() override;

    // Starts watching, once; false when the requests cannot be watched.
    bool watch();
    bool watching() const { return m_watching; }

Q_SIGNALS:
    // A request came: the core is being ended, and the client ends after it.
    void requested();

private:
    QCoro::Task<> endClient();

    QPointer<DesktopVpnEngine> m_engine;
    bool m_watching = false;
    bool m_ending = false;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace varazoz
