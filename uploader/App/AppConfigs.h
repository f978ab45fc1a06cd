#pragma once

#include <QJsonObject>
#include <QString>

// "app_configs.json" in the configs folder: one compact JSON object with
// sorted keys, owner-only (0600), replaced atomically. No cache.
namespace AppConfigs {

QString filePath();
QJsonObject getConfigs();
// Returns false (after logging) when the write failed; the old file stays whole.
bool updateConfigs(const QJsonObject& configs);
void setLogonToken(const QString& token);

// The same operations on an explicit file, for tests and tools.
QJsonObject getConfigs(const QString& path);
bool updateConfigs(const QString& path, const QJsonObject& configs);
void setLogonToken(const QString& path, const QString& token);

} // namespace AppConfigs
