#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

// The newest version the service offers per package, as the update check
// names the package ("platform"). By default the macOS package has a newer
// version than ours and the Linux package has ours, so a client that asks
// for the wrong package sees an update that a right one does not. Any other
// name is unknown to the service.
class PlatformVersions final {
public:
    PlatformVersions();

    // nullopt: the service does not know the package.
    std::optional<QString> newest(const QString& platform) const;
    // {"<platform>": "<version>" | null, ...}: sets each version, null makes
    // the package unknown; the others stay. False with *error set when a
    // value is neither a string nor null.
    bool change(const QJsonObject& versions, QString* error);
    void reset();

private:
    QHash<QString, QString> m_versions;
};
