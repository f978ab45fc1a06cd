#include "App/App.h"

#include "App/AppConfigs.h"
#include "App/DirFileHelper.h"
#include "App/FileIo.h"
#include "App/Settings.h"
#include "App/logger/Log.h"

#include <QFileInfo>
#include <QUuid>

namespace {

QString& jobFilePathValue()
{
    static QString value;
    return value;
}

QString& pdfFilePathValue()
{
    static QString value;
    return value;
}

QString& deviceIdValue()
{
    static QString value;
    return value;
}

// A job id, a user name or a PDF name is one path component; anything that
// would climb out of, or reach past, the user's spool folder is refused.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QChar(0)) && name != u"." && name != u"..";
}

QString listForm(const QStringList& items)
{
    QStringList quoted;
    quoted.reserve(items.size());
    for (const QString& item : items)
        quoted << u'"' + item + u'"';
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

namespace App {

const QString& jobFilePath()
{
    return jobFilePathValue();
}

const QString& pdfFilePath()
{
    return pdfFilePathValue();
}

const QString& deviceId()
{
    return deviceIdValue();
}

Result<JobPaths> jobPaths(const QStringList& arguments, const QString& spoolDir)
{
    Log::d(QStringLiteral("arguments => ") + listForm(arguments));
    const auto refuse = [](const QString& why) {
        Log::d(why);
        return Result<JobPaths>::failure(why);
    };
    if (arguments.size() < 3)
        return refuse(QStringLiteral("App setup: 启动参数不足，需要任务ID和用户名"));
    const QString& jobId = arguments.at(1);
    const QString& user = arguments.at(2);
    if (!isPlainName(jobId) || !isPlainName(user))
        return refuse(QStringLiteral("App setup: 任务ID或用户名无效：") + listForm({jobId, user}));

    const QString folder = spoolDir + u'/' + user + u'/';
    JobPaths paths{folder + jobId + QStringLiteral(".job"), folder + jobId + QStringLiteral(".pdf")};
    // After a name clash the backend stores the PDF under the job's name and
    // passes that bare file name as a third argument.
    if (arguments.size() > 3) {
        const QString& pdfName = arguments.at(3);
        if (isPlainName(pdfName))
            paths.pdfFilePath = folder + pdfName;
        else
            Log::d(QStringLiteral("App setup: 忽略无效的PDF文件名：") + pdfName);
    }
    return Result<JobPaths>::ok(std::move(paths));
}

bool setup(const QStringList& arguments)
{
    const Result<JobPaths> paths = jobPaths(arguments, Settings::instance().spoolDir);
    if (!paths)
        return false;
    jobFilePathValue() = paths.value->jobFilePath;
    pdfFilePathValue() = paths.value->pdfFilePath;
    return true;
}

QString loadDeviceId(const QString& rootDir)
{
    DirFileHelper::createDirectory(rootDir);
    const QString path = rootDir + QStringLiteral("/.deviceId");
    const bool exists = QFileInfo::exists(path);
    Log::d(QStringLiteral("设备ID：") + path + u' ' + (exists ? QStringLiteral("存在") : QStringLiteral("不存在")));

    QString identifier;
    bool readFailed = false;
    if (exists) {
        // The working root is writable by every user: a link planted there
        // would have us send another file's content as our id.
        const Result<QString> content = FileIo::isLink(path)
            ? Result<QString>::failure(QStringLiteral("拒绝读取符号链接：") + path)
            : FileIo::readUtf8(path);
        if (content) {
            Log::d(QStringLiteral("设备ID：已存在的ID -> ") + *content.value);
            identifier = *content.value;
        } else {
            Log::d(QStringLiteral("设备ID：获取ID发生异常，") + content.error);
            readFailed = true;
        }
    }

    if (identifier.isEmpty() && !readFailed) {
        Log::d(QStringLiteral("设备ID：空，开始重新生成"));
        identifier = newUuidText();
        if (const Result<> written = FileIo::writeAtomically(path, identifier.toUtf8()))
            Log::d(QStringLiteral("设备ID：生成的ID ") + identifier);
        else
            Log::d(QStringLiteral("设备ID：获取ID发生异常，") + written.error);
    }

    if (identifier.isEmpty()) {
        // The file is there but unreadable: keep it for the next run to try
        // again, and use an id of this run only.
        identifier = newUuidText();
        Log::d(QStringLiteral("设备ID：获取 DeviceId 失败，为确保程序正常运行，生成动态UUID：") + identifier);
    }

    Log::d(QStringLiteral("设备ID：当前ID -> ") + identifier);
    return identifier;
}

void initDeviceId()
{
    deviceIdValue() = loadDeviceId(DirFileHelper::rootDir());
}

namespace {

QString& logonTokenValue()
{
    static QString value = AppConfigs::storedLogonToken(AppConfigs::getConfigs()).value_or(QString());
    return value;
}

} // namespace

const QString& logonToken()
{
    return logonTokenValue();
}

void setLogonToken(const QString& token)
{
    logonTokenValue() = token;
}

} // namespace App
