#include "base/JobPaths.h"

#include "base/Log.h"

#include "platform/JobContract.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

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

} // namespace

Result<JobPaths> JobPaths::fromArguments(const QStringList& arguments, const QString& spoolDir)
{
    Log::d(QStringLiteral("arguments => ") + listForm(arguments));
    const auto refuse = [](const QString& why) {
        Log::d(why);
        return Result<JobPaths>::failure(why);
    };
    using namespace tolvo::contract;
    if (arguments.size() < kLeastArguments)
        return refuse(QStringLiteral("App setup: 启动参数不足，需要任务ID和用户名"));
    const QString& jobId = arguments.at(kJobIdArgument);
    const QString& user = arguments.at(kUserArgument);
    if (!isPlainName(jobId) || !isPlainName(user))
        return refuse(QStringLiteral("App setup: 任务ID或用户名无效：") + listForm({jobId, user}));

    // The names the backend gave, from the rules it names them by.
    const auto named = [](const std::string& name) { return QString::fromStdString(name); };
    const QString folder = named(userFolder(spoolDir.toStdString(), user.toStdString())) + u'/';
    JobPaths paths{folder + named(ticketName(jobId.toStdString())), folder + named(pdfName(jobId.toStdString()))};
    // After a name clash the backend stores the PDF under the job's name and
    // passes that bare file name as a further argument.
    if (arguments.size() > kPdfNameArgument) {
        const QString& clashName = arguments.at(kPdfNameArgument);
        if (isPlainName(clashName))
            paths.pdfFilePath = folder + clashName;
        else
            Log::d(QStringLiteral("App setup: 忽略无效的PDF文件名：") + clashName);
    }
    return Result<JobPaths>::ok(std::move(paths));
}

void JobPaths::holdFolderAgainstCleaning() const
{
    const QByteArray folder = QFile::encodeName(QFileInfo(jobFilePath).path());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // Left open to the end of the process, which lets the lock go. Waited for
    // aside, since a cleaning under way holds the folder for a moment.
    std::thread([fd] {
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    }).detach();
}
