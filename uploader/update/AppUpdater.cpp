#include "update/AppUpdater.h"

#include "base/Log.h"
#include "http/HttpApi.h"
#include "records/Records.h"
#include "state/MainState.h"

#include <QStringList>
#include <algorithm>

namespace AppUpdater {

namespace {

// A signed 64-bit decimal: one optional "+" or "-", then ASCII digits only.
// Anything else, or a value that does not fit, counts as 0.
qint64 versionComponent(const QString& text)
{
    const qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    // Covers both empty text and a sign with no digits after it.
    if (text.size() == start)
        return 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return 0;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QList<qint64> versionComponents(const QString& version)
{
    QList<qint64> components;
    // Skipping empty parts shifts later ones forward: "1..2" compares as 1, 2 and not as 1, 0, 2.
    for (const QString& part : version.split(u'.', Qt::SkipEmptyParts))
        components.append(versionComponent(part));
    return components;
}

} // namespace

bool needsUpdate(const QString& current, const std::optional<QString>& latest)
{
    if (!latest || latest->isEmpty())
        return false;
    const QList<qint64> mine = versionComponents(current);
    const QList<qint64> theirs = versionComponents(*latest);
    const qsizetype count = std::max(mine.size(), theirs.size());
    for (qsizetype i = 0; i < count; ++i) {
        // value() supplies 0 past the end of the shorter list, so "1.0" and "1.0.0" are equal.
        const qint64 c = mine.value(i, 0);
        const qint64 l = theirs.value(i, 0);
        // The first difference decides, and as numbers: "1.0.10" is newer than "1.0.9", though it
        // sorts lower as text.
        if (c != l)
            return c < l;
    }
    return false;
}

QCoro::Task<> checkUpdate(HttpApi& api, MainState& state, QString platform)
{
    const QString current = QString::fromLatin1(kCurrentVersion);
    const Result<RespData<PlatformVersion>> answer = co_await api.checkVersion(platform);
    if (!answer) {
        Log::d(QStringLiteral("检查更新失败 异常：") + answer.error);
        co_return;
    }
    const RespData<PlatformVersion>& envelope = *answer.value;
    if (envelope.status != 1) {
        Log::d(QStringLiteral("AppUpdater 版本信息获取失败。"));
        co_return;
    }
    const QString latest = envelope.result ? envelope.result->versionCode.value_or(QString()) : QString();
    Log::d(QStringLiteral("AppUpdater 当前版本：") + current + QStringLiteral("，最新版本：") + latest);
    if (!needsUpdate(current, latest)) {
        Log::d(QStringLiteral("AppUpdater 无需更新，当前版本：") + current);
        co_return;
    }
    Log::d(QStringLiteral("AppUpdater 需更新，当前版本：") + current + QStringLiteral("，需升级到 ") + latest);
    const PlatformVersion version = envelope.result.value_or(PlatformVersion{});
    postToMain(state, [version, &state] { showUpdateNotice(version, state); });
}

void showUpdateNotice(const PlatformVersion& version, MainState& state)
{
    state.setAppVersion(version);
}

} // namespace AppUpdater
