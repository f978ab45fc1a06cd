#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

struct PlatformVersion;

namespace AppUpdater {

inline constexpr const char* currentVersion = "1.0.3";
inline constexpr const char* platform = "qorv.driver.macOS";

// True when latest is newer: numeric per "."-separated component, empty
// components dropped, missing ones 0, non-numbers 0.
bool needsUpdate(const QString& current, const std::optional<QString>& latest);

// The once-per-run check; logs every outcome, never fails outward.
QCoro::Task<> checkUpdate();
// Posted to the main thread: announces the version in the window.
void showUpdateNotice(const PlatformVersion& version);

} // namespace AppUpdater
