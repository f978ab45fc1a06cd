/*
 * Keeps one table from package name to offered version, where a missing entry is what makes a
 * package unknown.
 */
#include "PlatformVersions.h"

#include "BuildSettings.h"

PlatformVersions::PlatformVersions()
{
    reset();
}

std::optional<QString> PlatformVersions::newest(const QString& platform) const
{
    const auto it = m_versions.constFind(platform);
    if (it == m_versions.constEnd())
        return std::nullopt;
    return *it;
}

bool PlatformVersions::change(const QJsonObject& versions, QString* error)
{
    // All values are checked before the table is touched, so a bad one changes nothing: {"a": "2",
    // "b": 5} fails on b and leaves a as it was.
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        if (!it.value().isString() && !it.value().isNull()) {
            *error = QStringLiteral("version of \"%1\" is neither a string nor null").arg(it.key());
            return false;
        }
    }
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        if (it.value().isNull())
            m_versions.remove(it.key());
        else
            m_versions.insert(it.key(), it.value().toString());
    }
    return true;
}

void PlatformVersions::reset()
{
    const QString ours = QStringLiteral(TOLVO_VERSION);
    // Assigning the whole table also drops names that change() added.
    m_versions = {
        {QStringLiteral(TOLVO_UPDATE_PLATFORM_MACOS), ours + QStringLiteral(".1")},
        {QStringLiteral(TOLVO_UPDATE_PLATFORM_LINUX), ours},
    };
}
