#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace varazoz {

// Tells when the network path may have changed under a running tunnel: the network came back or switched
// (Qt's network information backend, where the platform has one) or the machine woke up from sleep
// (logind's PrepareForSleep on Linux, WM_POWERBROADCAST on Windows). Each source is optional: without it
// the client simply waits for its next periodic check.
class SystemEvents : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit SystemEvents(QObject *parent = nullptr);
    ~SystemEvents() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // The network became reachable again, or its transport changed.
    void networkChanged();
    // The machine resumed from sleep.
    void resumed();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
};

} // namespace varazoz
