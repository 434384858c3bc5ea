#pragma once

#include "subscription.h"

#include <QObject>
#include <QVariant>

#include <optional>

namespace varazoz {

// `selectedLocationProvider`: the location the user chose, or none for the automatic choice. In memory
// only: every start of the client begins with the automatic choice. Every assignment notifies.
class SelectedLocation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAutomatic READ isAutomatic NOTIFY changed)
    // A ServerLocation, or undefined for the automatic choice.
    Q_PROPERTY(QVariant location READ locationValue NOTIFY changed)
    Q_PROPERTY(QString tag READ tag NOTIFY changed)
public:
    using QObject::QObject;

    const std::optional<ServerLocation> &location() const { return m_location; }
    bool isAutomatic() const { return !m_location.has_value(); }
    QVariant locationValue() const { return m_location ? QVariant::fromValue(*m_location) : QVariant(); }
    QString tag() const { return m_location ? m_location->tag() : QString(); }

    void setLocation(std::optional<ServerLocation> location)
    {
        m_location = std::move(location);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    std::optional<ServerLocation> m_location;
};

} // namespace varazoz
