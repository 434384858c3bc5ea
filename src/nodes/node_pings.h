#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

namespace varazoz {

class ClashApiService;

// Measures, on request, how long each node takes to answer, and publishes the results as a map from node
// tag to delay: absent = not measured in the current run (yet), 0 or more = milliseconds, -1 = failed.
// Every answer publishes a new map, so a screen redraws node by node. Only the latest run writes: a new run
// clears the map at once and the older run's late answers are dropped.
class NodePings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap delays READ delays NOTIFY delaysChanged)
public:
    static constexpr int kFailed = -1;

    explicit NodePings(ClashApiService *api, QObject *parent = nullptr);

    // Measures every tag of the list, all at the same time. Completes when every answer has arrived (or was
    // dropped for a newer run). Never fails. A tag listed twice takes the later answer.
    QCoro::Task<> pingAll(QStringList tags);

    // For the screens: starts a run without waiting for it.
    Q_INVOKABLE void requestPingAll(const QStringList &tags);

    const QMap<QString, int> &delayMap() const { return m_delays; }
    QVariantMap delays() const;
    std::optional<int> delay(const QString &tag) const;
    // The delay for `tag`, or undefined when it has not been measured in the current run.
    Q_INVOKABLE QVariant delayOf(const QString &tag) const;

    // Forgets every measurement and drops the answers of runs under way (the signed-in account changed: its
    // nodes may share tags with the next account's).
    void clear();

    // Increases with every run; an answer counts only while it still equals its run's number.
    int generation() const { return m_generation; }

Q_SIGNALS:
    // Emitted for every published map, also when its content equals the previous one.
    void delaysChanged();

private:
    QCoro::Task<> measure(int run, QString tag);
    void publish(QMap<QString, int> delays);

    QPointer<ClashApiService> m_api;
    QMap<QString, int> m_delays;
    int m_generation = 0;
};

} // namespace varazoz
