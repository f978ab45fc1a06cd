#pragma once

#include "BuildSettings.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class HttpApi;
class MainState;
struct PlatformVersion;

namespace AppUpdater {

// The project's version, as the package and its changelog carry it.
inline constexpr const char* kCurrentVersion = TOLVO_VERSION;

// True when latest is newer: numeric per "."-separated component, empty
// components dropped, missing ones 0, non-numbers 0.
bool needsUpdate(const QString& current, const std::optional<QString>& latest);

// The once-per-run check; logs every outcome, never fails outward. Asks the
// service through api for the newest version of the package it calls
// platform, and announces in state; both must outlive the task.
QCoro::Task<> checkUpdate(HttpApi& api, MainState& state, QString platform);

// Posted to the main thread: announces the version in the window.
void showUpdateNotice(const PlatformVersion& version, MainState& state);

} // namespace AppUpdater
