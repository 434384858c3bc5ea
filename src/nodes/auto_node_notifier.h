#pragma once

#include "subscription.h"
#include "timing.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace varazoz {

class ClashApiService;

// The location for a node tag: the first location of `locations` whose tag equals it exactly; otherwise a
// placeholder with the tag as tag and country, no city and the globe flag. `fromList` tells which.
ServerLocation resolveLocation(const QString &tag, const QList<ServerLocation> &locations, bool *fromList = nullptr);

// Follows which node the core's automatic group uses while the tunnel is up on the automatic choice, and
// publishes it as a location (none otherwise). Its owner tells it whether the controller's stage is
// `connected`, which location the user has chosen and whether anything shows the location (the window is on
// screen); it polls the controller API exactly while connected with no location chosen and shown: at once,
// then every poll interval. Hidden, it keeps what it published last and does not wake up; shown again, it
// polls at once. Polls do not wait for each other; an answer that arrives after polling stopped for a
// change of the connection or the choice, or restarted, is dropped, so nothing is published for a state that
// has already passed.
class AutoNodeNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasLocation READ hasLocation NOTIFY locationChanged)
    // A ServerLocation, or undefined when there is none.
    Q_PROPERTY(QVariant location READ locationValue NOTIFY locationChanged)
public:
    struct Dependencies
    {
        ClashApiService *api = nullptr;
        // The locations of the last loaded configuration result; empty when none has been loaded.
        std::function<QList<ServerLocation>()> locations;
        Timing timing {};
        // The state when the notifier is created.
        bool connected = false;
        std::optional<ServerLocation> selectedLocation;
        bool shown = true;
    };

    explicit AutoNodeNotifier(Dependencies deps, QObject *parent = nullptr);
    ~AutoNodeNotifier() override;

    const std::optional<ServerLocation> &location() const { return m_location; }
    bool hasLocation() const { return m_location.has_value(); }
    QVariant locationValue() const { return m_location ? QVariant::fromValue(*m_location) : QVariant(); }
    bool isPolling() const { return m_timer.isActive(); }

    // Whether the controller's stage is `connected`; only a change of this fact restarts the polling.
    void setConnected(bool connected);
    // The user's choice changed; none is the automatic choice.
    void setSelectedLocation(std::optional<ServerLocation> location);
    // Whether anything shows the location. Hiding stops the polling and keeps the published value; showing
    // polls at once (when connected on the automatic choice), then every interval.
    void setShown(bool shown);

    // The configuration's locations changed for another account: the published location is dropped, a poll
    // under way publishes nothing, and polling (if it runs) starts over against the new list.
    void forgetLocation();

    // Stops polling for good; a poll still under way publishes nothing afterwards.
    void dispose();

Q_SIGNALS:
    // A new value was published. Publishing a location of the configuration's list again, or none again,
    // is no change; a placeholder is a new value every time.
    void locationChanged();

private:
    void restartPolling();
    QCoro::Task<> poll();
    // Notifies only when the published location changed.
    void publish(std::optional<ServerLocation> location, bool fromList);

    Dependencies m_deps;
    QTimer m_timer;
    quint64 m_session = 0; // changes whenever polling stops or restarts
    bool m_disposed = false;
    std::optional<ServerLocation> m_location;
    bool m_locationFromList = false;
};

} // namespace varazoz
