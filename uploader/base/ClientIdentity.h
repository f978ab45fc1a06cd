#pragma once

#include "base/Settings.h"

#include <QString>

// The names this client goes by with the service, in each of its channels.
// They are the service's words for the client, kept as the service knows
// them (the upload and the session name the client as the macOS one does);
// only the update check's platform follows the settings, since it decides
// which package's versions come back.
struct ClientIdentity {
    QString uploadSource = QStringLiteral("macOS");  // the upload form's "source"
    QString sessionOs = QStringLiteral("OSX");       // the pong's "OS"
    QString updatePlatform;                          // the update check's "platform"

    static ClientIdentity of(const Settings& settings)
    {
        ClientIdentity identity;
        identity.updatePlatform = settings.updatePlatform;
        return identity;
    }
};
