#pragma once

#include <QString>

#include <optional>

namespace varazoz {

// Where the tunnel core's executable is looked for. The packaged client carries it as
// data/<asset folder>/assets/bin/<platform>/<file> beside its own executable; a development run finds it as
// assets/bin/<platform>/<file> under the working directory.

// "linux" / "windows": the platform folder under assets/bin.
QString corePlatformWord();
// "sing-box" / "sing-box.exe".
QString coreExecutableName();
// The folder under "data/" beside the executable that holds the packaged assets.
QString coreAssetFolder();

// The first of the two places that holds the core as a file: beside `executableDir`, then under
// `workingDir`; nothing when neither does.
std::optional<QString> findCoreExecutable(const QString &executableDir, const QString &workingDir);

} // namespace varazoz
