/*
 * Defines the logging categories declared in the header, one name per subsystem.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcApp, "varazoz.app")
Q_LOGGING_CATEGORY(lcBackend, "varazoz.backend")
Q_LOGGING_CATEGORY(lcConnection, "varazoz.connection")
Q_LOGGING_CATEGORY(lcCore, "varazoz.core")
Q_LOGGING_CATEGORY(lcNodes, "varazoz.nodes")
