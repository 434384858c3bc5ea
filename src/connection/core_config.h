#pragma once

#include "core_controller.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace varazoz {

// What a start hands to the engine: the tunnel configuration as the backend delivered it (or as the cache
// kept it), and the location the user chose, if any. The engine prepares the two into the core's file.
struct TunnelConfig
{
    // Implicit: a configuration alone is one without a chosen location (the automatic choice).
    TunnelConfig(QString text, std::optional<QString> location = std::nullopt)
        : text(std::move(text))
        , location(std::move(location))
    { }

    QString text;
    std::optional<QString> location;
};

// The bytes of the core's configuration file, prepared in one pass over one parse of `document`: the chosen
// location becomes the default of the first selector group (as applySelectedLocation), then the document is
// adapted for the desktop core with `controller` as its controller API (as migrateSingboxConfig), and written
// as compact UTF-8 JSON. Members keep their order (a replaced member keeps its place, an added one goes last).
// Never fails: a document that is not one JSON object (or is nested too deep) comes back as it was, in UTF-8; a
// first selector whose member list is not a list leaves only the location out. The result equals
// migrateSingboxConfig(applySelectedLocation(document, location)) in UTF-8, byte for byte.
std::string prepareCoreConfig(
    const QString &document, const std::optional<QString> &location, const CoreController &controller);
// The same on UTF-8 bytes, for callers that hold bytes. A document it cannot prepare comes back byte for byte.
std::string prepareCoreConfig(
    std::string_view document, std::optional<std::string_view> location, const CoreController &controller);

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
