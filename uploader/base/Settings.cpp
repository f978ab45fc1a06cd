#include "base/Settings.h"

#include "base/FileIo.h"
#include "BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace {

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// QSettings turns an unquoted value with a comma into a list; a setting here
// is always one text, so the list is joined back.
QString readText(const QSettings& ini, const QString& key)
{
    const QVariant value = ini.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString().trimmed();
}

void appendError(QString& errors, const QString& text)
{
    if (!errors.isEmpty())
        errors += QStringLiteral("; ");
    errors += text;
}

// The token travels to these addresses, so they must stay on TLS: an address
// of another scheme (or none) is refused and the default stands.
void takeUrl(const QSettings& ini, const QString& key, const QString& scheme, QString& target, QString& errors)
{
    const QString text = readText(ini, key);
    if (text.isEmpty())
        return;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != scheme || url.host().isEmpty()) {
        appendError(errors, key + QStringLiteral(" 不是有效的 ") + scheme + QStringLiteral(" 地址：") + text);
        return;
    }
    target = withoutTrailingSlash(text);
}

void takeFolder(const QSettings& ini, const QString& key, QString& target, QString& errors)
{
    const QString text = readText(ini, key);
    if (text.isEmpty())
        return;
    if (!QDir::isAbsolutePath(text)) {
        appendError(errors, key + QStringLiteral(" 不是绝对路径：") + text);
        return;
    }
    target = withoutTrailingSlash(QDir::cleanPath(text));
}

} // namespace

Settings Settings::builtIn()
{
    Settings s;
    s.printUrl = QStringLiteral(TOLVO_DEFAULT_PRINT_URL);
    s.wxUrl = QStringLiteral(TOLVO_DEFAULT_WX_URL);
    s.wssUrl = QStringLiteral(TOLVO_DEFAULT_WSS_URL);
    s.websiteUrl = QStringLiteral(TOLVO_DEFAULT_WEBSITE_URL);
    s.updatePlatform = QStringLiteral(TOLVO_DEFAULT_UPDATE_PLATFORM);
    s.dataDir = withoutTrailingSlash(QStringLiteral(TOLVO_DEFAULT_DATA_DIR));
    s.spoolDir = withoutTrailingSlash(QStringLiteral(TOLVO_DEFAULT_SPOOL_DIR));
    s.packageDir = withoutTrailingSlash(QStringLiteral(TOLVO_DEFAULT_PACKAGE_DIR));
    return s;
}

Settings Settings::fromFile(const QString& path, QString* error)
{
    Settings s = builtIn();
    QString errors;

    // QSettings reports neither a missing nor an unreadable file and reads
    // broken UTF-8 with replacement characters, so the text is checked first.
    if (!QFile::exists(path)) {
        errors = QStringLiteral("配置文件不存在：") + path;
    } else if (const Result<QString> text = FileIo::readUtf8(path); !text) {
        errors = QStringLiteral("配置文件无法读取：") + path + QStringLiteral(" , ") + text.error;
    } else {
        QSettings ini(path, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) {
            errors = QStringLiteral("配置文件格式错误：") + path;
        } else {
            // Values are collected into a copy so that a file with one bad
            // value still gives its good ones, and the default for the bad.
            takeUrl(ini, QStringLiteral("service/print_url"), QStringLiteral("https"), s.printUrl, errors);
            takeUrl(ini, QStringLiteral("service/wx_url"), QStringLiteral("https"), s.wxUrl, errors);
            takeUrl(ini, QStringLiteral("service/wss_url"), QStringLiteral("wss"), s.wssUrl, errors);
            takeUrl(ini, QStringLiteral("service/website_url"), QStringLiteral("https"), s.websiteUrl, errors);
            if (const QString platform = readText(ini, QStringLiteral("service/update_platform")); !platform.isEmpty())
                s.updatePlatform = platform;
            takeFolder(ini, QStringLiteral("paths/data_dir"), s.dataDir, errors);
            takeFolder(ini, QStringLiteral("paths/spool_dir"), s.spoolDir, errors);
            takeFolder(ini, QStringLiteral("paths/package_dir"), s.packageDir, errors);
            const QString caFile = readText(ini, QStringLiteral("tls/ca_file"));
            if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable())
                appendError(errors, QStringLiteral("tls/ca_file 无法读取：") + caFile);
            else
                s.caFile = caFile;
        }
    }

    if (error)
        *error = errors;
    return s;
}

QString Settings::filePath()
{
    const QString fromEnvironment = qEnvironmentVariable("TOLVO_SETTINGS");
    return fromEnvironment.isEmpty() ? QStringLiteral(TOLVO_SETTINGS_FILE) : fromEnvironment;
}

Settings Settings::load(QString* warning)
{
    const QString path = filePath();
    QString error;
    Settings s = fromFile(path, &error);
    const bool missingDefault = !QFile::exists(path) && qEnvironmentVariableIsEmpty("TOLVO_SETTINGS");
    if (warning)
        *warning = error.isEmpty() || missingDefault ? QString() : QStringLiteral("Settings 读取配置失败：") + error;
    return s;
}
