#pragma once

#include <QLoggingCategory>

// One category per subsystem. The login token, a sign-in code, the controller secret and the core's
// configuration never reach any of them.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcBackend)
Q_DECLARE_LOGGING_CATEGORY(lcConnection)
Q_DECLARE_LOGGING_CATEGORY(lcCore) // the core's own output: "[sing-box]" and "[sing-box:err]"
Q_DECLARE_LOGGING_CATEGORY(lcNodes)
