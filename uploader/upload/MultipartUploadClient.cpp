/*
 * Turns a local file and a JSON object of form fields into one upload request and hands it to an
 * exchange, repeating the send when the server redirects it. Both public entry points end in the
 * same send loop and differ in who opens the file. Each round makes a fresh descriptor and a fresh
 * exchange, starts it, awaits its end, then lets the redirect rules decide between another round
 * and reading the answer. The opened file stays in the coroutine frame throughout, since each
 * round duplicates its descriptor. Failures come back as a Result carrying text, after a log line.
 */
#include "upload/MultipartUploadClient.h"

#include "base/FileIo.h"
#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Masking.h"
#include "http/Origin.h"
#include "records/ReadRules.h"
#include "upload/ExchangeModule.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Gives the text just when every byte decodes, so a broken answer is told apart from one with
// replacement characters in it.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error; a stateful decoder would
    // hold it back and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() has a meaning only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void logStart(const QString& uploadUrl, const QString& filepath, const QJsonObject& formData)
{
    // The query may carry a credential; the log line needs none of it.
    Log::d(QStringLiteral("UploadHelper uploadFile: ") + filepath + QStringLiteral(" -> ")
           + QUrl(uploadUrl).toDisplayString(QUrl::RemoveQuery) + QStringLiteral(" , ") + jsonText(maskTokens(QJsonValue(formData))));
}

// The upload coroutines return their failures through here, so each one leaves a log line with the
// same text the caller receives.
Result<UploadedFileInfo> failed(const QString& filepath, const QString& error)
{
    Log::d(QStringLiteral("UploadHelper  上传失败 ") + filepath + QStringLiteral(" -> ") + error);
    return Result<UploadedFileInfo>::failure(error);
}

// The file read again from its start, for one exchange, through a second
// descriptor of the one opened and checked: the path is never opened again,
// so nobody can swap what it names between two sends.
Result<std::unique_ptr<QFile>> readFromStart(QFile& source)
{
    using Opened = Result<std::unique_ptr<QFile>>;
    // A duplicate shares its file offset with the source, so two exchanges must not read at the
    // same time; the loop in send runs them one after another. CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int fd = ::fcntl(source.handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return Opened::failure(QString::fromLocal8Bit(std::strerror(errno)));
    // The offset stands wherever the previous send or the caller left it. A source that cannot
    // seek, such as a pipe, fails here.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        // close() may overwrite errno, so the reason is kept first.
        const int error = errno;
        ::close(fd);
        return Opened::failure(QString::fromLocal8Bit(std::strerror(error)));
    }
    auto file = std::make_unique<QFile>();
    // AutoCloseHandle passes the descriptor to the QFile, but only when open succeeds; on failure
    // it is still ours to close.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Opened::failure(file->errorString());
    }
    return Opened::ok(std::move(file));
}

} // namespace

MultipartUploadClient::MultipartUploadClient(QString exchangeModule, std::chrono::milliseconds inactivityLimit)
    : m_exchangeModule(std::move(exchangeModule)), m_inactivityLimit(inactivityLimit)
{
}

QString MultipartUploadClient::percentText(double percent)
{
    QString text = QString::number(percent, 'g', QLocale::FloatingPointShortest);
    // A whole number comes out without a fraction, so 100 becomes "100.0". An exponent form such
    // as "1e-05" stays as it is, and the test for 'n' leaves "nan" and "inf" alone.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

QString MultipartUploadClient::mimeTypeFor(const QString& fileName)
{
    if (fileName.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return QStringLiteral("application/pdf");
    // MatchExtension goes by the name alone, so the file's content is not opened or sniffed here.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
}

// For example "en_US" gives "en-US,*" and "de_DE" gives "de-DE,en,*": English is added as second
// choice unless the locale is already an English one.
QByteArray MultipartUploadClient::acceptLanguage(const QString& localeName)
{
    const QByteArray tag = localeName.toLatin1().replace('_', '-');
    if (tag == "C")
        return "en,*";
    if (tag.startsWith("en-"))
        return tag + ",*";
    return tag + ",en,*";
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// could dangle after the first suspension.
QCoro::Task<Result<UploadedFileInfo>> MultipartUploadClient::uploadFile(QString uploadUrl, QString filepath,
                                                               QJsonObject formData, ProgressCallback uploadProgress)
{
    logStart(uploadUrl, filepath, formData);
    Result<std::unique_ptr<QFile>> opened = FileIo::openOwnFile(filepath);
    if (!opened)
        co_return failed(filepath, opened.error);
    co_return co_await send(std::move(uploadUrl), std::move(filepath), std::move(*opened.value), std::move(formData),
                            std::move(uploadProgress));
}

// The file must not be null, as send asks it for its size at once. Its read position does not
// matter, because each send rewinds.
QCoro::Task<Result<UploadedFileInfo>> MultipartUploadClient::uploadOpenFile(QString uploadUrl, QString filepath,
                                                                   std::unique_ptr<QFile> file, QJsonObject formData,
                                                                   ProgressCallback uploadProgress)
{
    logStart(uploadUrl, filepath, formData);
    co_return co_await send(std::move(uploadUrl), std::move(filepath), std::move(file), std::move(formData),
                            std::move(uploadProgress));
}

QCoro::Task<Result<UploadedFileInfo>> MultipartUploadClient::send(QString uploadUrl, QString filepath,
                                                         std::unique_ptr<QFile> source, QJsonObject formData,
                                                         ProgressCallback uploadProgress)
{
    UploadExchange::Request request;
    // QJsonObject iterates in key order, so the fields go out sorted by key, not in the order they
    // were inserted.
    for (auto it = formData.constBegin(); it != formData.constEnd(); ++it)
        request.fields.append({it.key(), jsonText(it.value())});
    request.fileName = QFileInfo(filepath).fileName();
    request.mimeType = mimeTypeFor(request.fileName);
    // Measured once and used for each round, so a redirected send announces the same length as the
    // first.
    request.fileSize = source->size();
    request.filePath = filepath;
    request.acceptLanguage = acceptLanguage(QLocale::system().name());
    // Each exchange gets its own copy of this callback and counts from its own start, so after a
    // redirect the reported fraction falls back. With 512 of 2048 bytes sent it reports 0.25 and
    // logs "25.0%"; a total of zero gives 0 instead of a division by zero.
    auto progress = [report = std::move(uploadProgress)](qint64 sent, qint64 total) {
        const double fraction = total > 0 ? double(sent) / double(total) : 0.0;
        if (report)
            report(ProgressReport{sent, total, fraction});
        Log::d(QStringLiteral("UploadHelper progress -> ") + QString::number(sent) + QLatin1Char('/')
               + QString::number(total) + QStringLiteral(" , ") + percentText(fraction * 100.0) + QLatin1Char('%'));
    };

    QUrl url(uploadUrl);
    // hop counts the redirects already followed. With a limit of 5 the body may go out six times,
    // and a redirect answering the sixth send is a failure.
    for (int hop = 0;; ++hop) {
        // The body goes whole each time, the file read from its start.
        Result<std::unique_ptr<QFile>> file = readFromStart(*source);
        if (!file)
            co_return failed(filepath, file.error);
        request.url = url;
        const std::unique_ptr<UploadExchange> exchange =
            ExchangeModule::make(m_exchangeModule, request, std::move(*file.value), m_inactivityLimit, progress);
        exchange->start();
        // An exchange that ended inside start() does not suspend here; otherwise the coroutine
        // resumes from the event loop, where destroying the exchange is allowed.
        co_await exchange->finished();

        const Result<UploadExchange::Answer> outcome = exchange->outcome();
        if (!outcome)
            co_return failed(filepath, outcome.error);
        const UploadExchange::Answer& answer = *outcome.value;
        // Judged against the address of this round, not the first one, so a relative Location
        // resolves from where the answer came.
        const Result<std::optional<QUrl>> next = redirectTarget(url, answer, hop);
        if (!next)
            co_return failed(filepath, next.error);
        if (const std::optional<QUrl>& target = *next.value) {
            url = *target;
            // The query and user part may carry credentials; a log line needs neither.
            Log::d(QStringLiteral("UploadHelper redirected ") + QString::number(answer.status)
                   + QStringLiteral(" -> ") + url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
            // Leaving the round destroys the exchange and with it its descriptor, before the next
            // round rewinds the shared offset.
            continue;
        }
        co_return readAnswer(filepath, answer.body);
    }
}

Result<std::optional<QUrl>> MultipartUploadClient::redirectTarget(const QUrl& from,
                                                                  const UploadExchange::Answer& answer, int hopsSoFar)
{
    using Next = Result<std::optional<QUrl>>;
    // As Qt's network manager treated a POST by its default policy: only
    // 307 and 308 keep the method and the body; 301, 302 and 303 would turn
    // it into a GET without the file, so those are the answer as they are.
    const int status = answer.status;
    const QByteArray location = answer.location;
    if ((status != 307 && status != 308) || location.isEmpty())
        return Next::ok(std::nullopt);
    // Checked before the target is looked at, so one redirect too many fails whatever it points
    // to.
    if (hopsSoFar >= kMaxRedirects)
        return Next::failure(QStringLiteral("The upload was redirected more than %1 times").arg(kMaxRedirects));
    // A relative Location is completed from the current address: "b" answered to a POST at /a/up
    // leads to /a/b.
    const QUrl target = from.resolved(QUrl::fromEncoded(location));
    // The address stays out of the text: it goes into a log line, and its
    // query may carry a credential.
    if (!target.isValid())
        return Next::failure(QStringLiteral("The upload was redirected to an address that is not valid"));
    // Comes before the origin check so that a drop to plain http gets its own message.
    if (from.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http"))
        return Next::failure(
            QStringLiteral("The upload was redirected from https to http; the file is not sent unencrypted"));
    // The form holds the login token: only the origin the service named gets
    // it. Its scheme, host and port are no secret, unlike a path or query.
    if (!Origin::same(target, from))
        return Next::failure(
            QStringLiteral("The upload was redirected to another origin (%1); the file is not sent there")
                .arg(Origin::text(target)));
    return Next::ok(target);
}

// The status is not passed in, so the outcome is a success whatever it was, and the caller learns
// the server's verdict from the record alone.
Result<UploadedFileInfo> MultipartUploadClient::readAnswer(const QString& filepath, const QByteArray& bytes)
{
    // An empty body and one that is not valid UTF-8 take the same path: the record built from an
    // empty object.
    const std::optional<QString> text = bytes.isEmpty() ? std::nullopt : strictUtf8(bytes);
    if (!text) {
        Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> noData"));
        return Result<UploadedFileInfo>::ok(UploadedFileInfo::fromJson(QJsonObject{}));
    }
    Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> ") + maskTokens(*text));
    // The parser gets the raw bytes; the decoded text served as the validity check and for the
    // masked log line.
    return Result<UploadedFileInfo>::ok(UploadedFileInfo::fromJson(ReadRules::parse(bytes)));
}
