#pragma once

#include "core_controller.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

namespace varazoz {

// What a start hands to the engine: the tunnel configuration as the backend delivered it (or as the cache
// kept it), the location the user chose, if any, and the applications the user keeps outside the tunnel.
// The engine prepares them into the core's file.
struct TunnelConfig
{
    // Implicit: a configuration alone is one without a chosen location (the automatic choice).
    TunnelConfig(QString text, std::optional<QString> location = std::nullopt, QStringList excludedApps = {})
        : text(std::move(text))
        , location(std::move(location))
        , excludedApps(std::move(excludedApps))
    { }

    QString text;
    std::optional<QString> location;
    // Absolute paths in native separators, sorted.
    QStringList excludedApps;
};

// The bytes of the core's configuration file, prepared in one pass over one parse of `document`: the chosen
// location becomes the default of the first selector group (as applySelectedLocation), then the document is
// adapted for the desktop core with `controller` as its controller API (as migrateSingboxConfig), and written
// as compact UTF-8 JSON. Members keep their order (a replaced member keeps its place, an added one goes last).
// Never fails: a document that is not one JSON object (or is nested too deep) comes back as it was, in UTF-8; a
// first selector whose member list is not a list leaves only the location out. The result equals
// migrateSingboxConfig(applySelectedLocation(document, location)) in UTF-8, byte for byte, when `excludedApps`
// is empty.
//
// Applications outside the tunnel: when `excludedApps` is not empty, one rule
// {"process_path":[<the paths, in the given order>],"outbound":"<direct tag>"} goes first in route.rules, ahead
// of the configuration's own rules. The direct tag is that of the first outbound of type "direct" with a text
// tag (not empty); without one, {"type":"direct","tag":"varazoz-direct"} is added at the end of outbounds (with a "-2",
// "-3"... suffix when another outbound or endpoint holds that tag). A missing route or rule list is created.
// When `route`, `route.rules` or `outbounds` is there with another JSON type, the applications are left out
// and the rest of the preparation is as without them.
std::string prepareCoreConfig(const QString &document, const std::optional<QString> &location,
    const CoreController &controller, const QStringList &excludedApps = {});
// The same on UTF-8 bytes, for callers that hold bytes. A document it cannot prepare comes back byte for byte.
std::string prepareCoreConfig(std::string_view document, std::optional<std::string_view> location,
    const CoreController &controller, const QStringList &excludedApps = {});

// The two steps on their own, text to text; each hands back the very text it was given when it cannot parse it.
//
// Drops options the desktop core must not get, moves legacy inbound addresses into `address`, keeps DNS and
// the TUN interface on IPv4, turns the core's log on at "warn", and opens the controller API on 127.0.0.1:9090
// guarded by CoreController::forThisRun(). The output is compact JSON.
QString migrateSingboxConfig(const QString &config);
// Makes `tag` the `default` of the configuration's first selector group when it is one of its members.
// An absent or blank tag, text that is not a JSON object, or a selector whose `outbounds` is not a list:
// the input comes back unchanged. Otherwise the document comes back re-encoded (compact), changed or not.
QString applySelectedLocation(const QString &config, const std::optional<QString> &tag);

} // namespace varazoz
