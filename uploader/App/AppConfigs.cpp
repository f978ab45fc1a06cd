#include "App/AppConfigs.h"

#include "App/DirFileHelper.h"
#include "App/FileIo.h"
#include "App/JsonText.h"
#include "App/Masking.h"
#include "App/logger/Log.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace {

// The file holds a login token: owner read and write, nobody else.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

QString maskedText(const QJsonObject& configs)
{
    return jsonText(maskTokens(QJsonValue(configs)));
}

} // namespace

namespace AppConfigs {

QString filePath()
{
    return DirFileHelper::configsDir() + QStringLiteral("/app_configs.json");
}

QJsonObject getConfigs()
{
    return getConfigs(filePath());
}

bool updateConfigs(const QJsonObject& configs)
{
    return updateConfigs(filePath(), configs);
}

void setLogonToken(const QString& token)
{
    setLogonToken(filePath(), token);
}

QJsonObject getConfigs(const QString& path)
{
    DirFileHelper::createDirectory(folderOf(path));
    QJsonObject result;
    QString error;
    // Another user's file, or a link, could hand us someone else's login.
    bool ok = FileIo::isAbsentOrOwnFile(path, &error);
    if (ok && !QFileInfo::exists(path))
        ok = FileIo::writeAtomically(path, QByteArrayLiteral("{}"), kOwnerOnly, &error);
    if (ok) {
        if (const std::optional<QString> text = FileIo::readUtf8(path, &error)) {
            // Anything but an object (an array, a bare scalar, an empty file,
            // garbage) reads as the empty configuration, without a complaint.
            const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
            if (document.isObject())
                result = document.object();
        } else {
            ok = false;
        }
    }
    if (!ok)
        Log::d(QStringLiteral("AppConfigs getConfigs 异常：") + error);
    Log::d(QStringLiteral("AppConfigs getConfigs ：") + maskedText(result));
    return result;
}

bool updateConfigs(const QString& path, const QJsonObject& configs)
{
    DirFileHelper::createDirectory(folderOf(path));
    const QString text = jsonText(configs);
    QString error;
    if (!FileIo::isAbsentOrOwnFile(path, &error)) {
        // Replacing another user's file is not ours to do; the sticky
        // working folder refuses it anyway.
    } else if (text.isEmpty()) {
        // Only a value JSON cannot hold (a NaN) renders as nothing; writing
        // that would lose the whole file.
        error = QStringLiteral("配置无法转换为 JSON 文本");
    } else if (FileIo::writeAtomically(path, text.toUtf8(), kOwnerOnly, &error)) {
        Log::d(QStringLiteral("AppConfigs updateConfigs ：") + maskedText(configs));
        return true;
    }
    Log::d(QStringLiteral("AppConfigs updateConfigs 异常：") + error);
    return false;
}

void setLogonToken(const QString& path, const QString& token)
{
    QJsonObject configs = getConfigs(path);
    configs.insert(QStringLiteral("logonToken"), token);
    updateConfigs(path, configs);
}

} // namespace AppConfigs
