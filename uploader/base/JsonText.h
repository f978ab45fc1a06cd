#pragma once

#include <QJsonValue>
#include <QString>

// The JSON text used for log lines, the configuration file and outgoing
// WebSocket frames, so its output is a wire format: objects and arrays compact
// UTF-8 with sorted keys; a string gives itself unquoted; a number its decimal
// form; booleans "true"/"false"; null "null"; undefined gives "".
QString jsonText(const QJsonValue& value);
