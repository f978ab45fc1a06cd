#include "upload/ExchangeModule.h"

#include "base/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>

namespace {

#define TAVIMO_TEXT(name) #name
#define TAVIMO_NAME_OF(name) TAVIMO_TEXT(name)
constexpr char kExport[] = TAVIMO_NAME_OF(TAVIMO_MAKE_UPLOAD_EXCHANGE);

// Stands in for the module's exchange when there is none: it ends at its
// start with the reason, as a connection that could not open would.
class UnloadedExchange final : public UploadExchange {
public:
    explicit UnloadedExchange(QString error) : m_error(std::move(error)) {}
    void start() override { finish(); }
    Result<Answer> outcome() const override { return Result<Answer>::failure(m_error); }

private:
    QString m_error;
};

Result<MakeUploadExchange> load(const QString& path)
{
    using Loaded = Result<MakeUploadExchange>;
    static std::mutex lock;
    static QHash<QString, MakeUploadExchange> loaded;
    const std::lock_guard guard(lock);
    if (const auto found = loaded.constFind(path); found != loaded.constEnd())
        return Loaded::ok(*found);
    const QString failure = QStringLiteral("The upload's HTTP client could not be loaded: ");
    // A relative name would make the loader search its paths.
    if (!QFileInfo(path).isAbsolute())
        return Loaded::failure(failure + QStringLiteral("its path \"%1\" is not absolute").arg(path));
    // Every symbol bound now: a module that does not fit fails here, with
    // the loader's words, not at its first call. Never closed: its code runs
    // until the process ends (curl's global state, OpenSSL's handlers).
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return Loaded::failure(failure + QString::fromLocal8Bit(::dlerror()));
    ::dlerror();
    void* symbol = ::dlsym(module, kExport);
    if (!symbol) {
        const char* error = ::dlerror();
        return Loaded::failure(failure + (error ? QString::fromLocal8Bit(error)
                                                : path + QStringLiteral(": no ") + QLatin1String(kExport)));
    }
    const auto make = reinterpret_cast<MakeUploadExchange>(symbol);
    loaded.insert(path, make);
    // A pinned module is named by the file it was opened as.
    const QString file = QFile::symLinkTarget(path);
    Log::d(QStringLiteral("UploadHelper HTTP client loaded from ") + (file.isEmpty() ? path : file));
    return Loaded::ok(make);
}

} // namespace

QString ExchangeModule::besideProgram()
{
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (program.isEmpty())
        return {};
    return pin(QFileInfo(program).absolutePath() + QLatin1Char('/') + QLatin1String(kFileName));
}

QString ExchangeModule::pin(const QString& path)
{
    // Never closed: the name stays good for the whole run.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return path;
    return QStringLiteral("/proc/self/fd/") + QString::number(fd);
}

std::unique_ptr<UploadExchange> ExchangeModule::make(const QString& modulePath, UploadExchange::Request request,
                                                     std::unique_ptr<QFile> file,
                                                     std::chrono::milliseconds inactivityLimit,
                                                     UploadExchange::Progress progress, qint64 answerLimit)
{
    const Result<MakeUploadExchange> loaded = load(modulePath);
    if (!loaded)
        return std::make_unique<UnloadedExchange>(loaded.error);
    return std::unique_ptr<UploadExchange>((*loaded.value)(std::move(request), std::move(file), inactivityLimit,
                                                           std::move(progress), answerLimit));
}
