#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace varazoz {

// Prepares a core configuration (JSON text) for the desktop core: drops options the desktop core must not
// get, moves legacy inbound addresses into `address`, keeps DNS and the TUN interface on IPv4, turns the
// core's log on at "warn", and opens the controller API on 127.0.0.1:9090 guarded by controllerSecret().
// Members keep their order (a replaced member keeps its place, an added one goes last) and the output is
// compact JSON. Never fails: on any problem the input comes back unchanged.
QString migrateSingboxConfig(const QString &config);

// Makes `tag` the `default` of the configuration's first selector group when it is one of its members.
// An absent or blank tag, text that is not a JSON object, or a selector whose `outbounds` is not a list:
// the input comes back unchanged. Otherwise the document comes back re-encoded (compact), changed or not.
QString applySelectedLocation(const QString &config, const std::optional<QString> &tag);

// The secret that guards the core's controller API during this run: 32 lower-case hexadecimal digits from
// the system's cryptographically secure source, drawn at the first call. Never log or show it.
QString controllerSecret();

// The same two functions on UTF-8 bytes, for callers that hold bytes. On failure the result is the input,
// byte for byte.
std::string migrateSingboxConfigUtf8(std::string_view config);
std::string applySelectedLocationUtf8(std::string_view config, const std::optional<std::string_view> &tag);

} // namespace varazoz
