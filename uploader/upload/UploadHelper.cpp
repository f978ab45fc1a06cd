/*
 * Sends a local file and its form fields as one multipart POST, follows redirects, and turns the
 * final answer into a record. uploadFile lays out the body once, then loops: each pass makes a
 * fresh UploadExchange, awaits it and asks redirectTarget whether to go on, stop with an error or
 * accept the answer, which readAnswer parses. Boundary and body layout are shared by the passes,
 * while the head and the open file are made anew for each.
 */
#include "upload/UploadHelper.h"

#include "App/JsonText.h"
#include "App/Masking.h"
#include "App/logger/Log.h"
#include "link/records/ReadRules.h"
#include "upload/MultipartRequest.h"
#include "upload/UploadExchange.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QStringDecoder>

namespace {

// Gives no value for invalid UTF-8, rather than text with replacement characters. Stateless makes
// a sequence cut off at the end count as an error instead of waiting for more input.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // decode() is lazy: the conversion to QString above does the work, so the error flag means
    // something only from here on.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

UploadHelper::UploadHelper(std::chrono::milliseconds inactivityLimit) : m_inactivityLimit(inactivityLimit) {}

QString UploadHelper::percentText(double percent)
{
    QString text = QString::number(percent, 'g', QLocale::FloatingPointShortest);
    // Whole numbers come out bare, so 50 becomes "50.0". Exponent forms stay as they are, and the
    // 'n' test leaves "nan" and "inf" alone.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

QString UploadHelper::mimeTypeFor(const QString& fileName)
{
    if (fileName.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return QStringLiteral("application/pdf");
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
}

QCoro::Task<Result<UploadedFileInfo>> UploadHelper::uploadFile(QString uploadUrl, QString filepath,
                                                               QJsonObject formData, ProgressCallback uploadProgress)
{
    Log::d(QStringLiteral("UploadHelper uploadFile: ") + filepath + QStringLiteral(" -> ") + uploadUrl
           + QStringLiteral(" , ") + jsonText(maskTokens(QJsonValue(formData))));

    // Holding filepath by reference works across suspensions because the parameter lives in the
    // coroutine frame.
    auto fail = [&filepath](const QString& error) {
        Log::d(QStringLiteral("UploadHelper  上传失败 ") + filepath + QStringLiteral(" -> ") + error);
        return Result<UploadedFileInfo>::failure(error);
    };

    auto file = std::make_unique<QFile>(filepath);
    if (!file->open(QIODevice::ReadOnly))
        co_return fail(file->errorString());

    QList<MultipartRequest::TextField> fields;
    for (auto it = formData.constBegin(); it != formData.constEnd(); ++it)
        fields.append({it.key(), jsonText(it.value())});
    const QString fileName = QFileInfo(filepath).fileName();
    const QByteArray boundary = MultipartRequest::newBoundary();
    // The size is read while this function still owns the file; the loop moves it into the
    // exchange.
    const MultipartRequest::Body body =
        MultipartRequest::body(boundary, fields, fileName, mimeTypeFor(fileName), file->size());
    auto progress = [report = std::move(uploadProgress)](qint64 sent, qint64 total) {
        // A total of 0 gives 0.0 instead of a division by zero; 512 of 1024 gives 0.5, logged as
        // 50.0%.
        const double fraction = total > 0 ? double(sent) / double(total) : 0.0;
        if (report)
            report(ProgressReport{sent, total, fraction});
        Log::d(QStringLiteral("UploadHelper progress -> ") + QString::number(sent) + QLatin1Char('/')
               + QString::number(total) + QStringLiteral(" , ") + percentText(fraction * 100.0) + QLatin1Char('%'));
    };

    QUrl url(uploadUrl);
    for (int hop = 0;; ++hop) {
        QByteArray head = MultipartRequest::head(url, boundary, body.length(), QLocale::system().name());
        // progress is passed as a copy, since a later hop needs it again. The exchange dies at the
        // end of the pass, and the answer it owns goes with it.
        UploadExchange exchange({url, std::move(head), body}, std::move(file), m_inactivityLimit, progress);
        exchange.start();
        co_await exchange.finished();

        const HttpAnswerReader* answer = exchange.answer();
        if (!answer)
            co_return fail(exchange.error());
        const std::variant<QUrl, QString, std::monostate> next = redirectTarget(url, *answer, hop);
        if (const QString* error = std::get_if<QString>(&next))
            co_return fail(*error);
        if (const QUrl* target = std::get_if<QUrl>(&next)) {
            // The body goes again whole, the file read from its start.
            url = *target;
            // The query and user part may carry credentials; a log line needs neither.
            Log::d(QStringLiteral("UploadHelper redirected ") + QString::number(answer->status())
                   + QStringLiteral(" -> ") + url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
            // The previous QFile was moved into the exchange, so the next pass needs its own.
            file = std::make_unique<QFile>(filepath);
            if (!file->open(QIODevice::ReadOnly))
                co_return fail(file->errorString());
            continue;
        }
        co_return readAnswer(filepath, answer->body());
    }
}

std::variant<QUrl, QString, std::monostate> UploadHelper::redirectTarget(const QUrl& from,
                                                                        const HttpAnswerReader& answer, int hopsSoFar)
{
    // As Qt's network manager treated a POST by its default policy: only
    // 307 and 308 keep the method and the body; 301, 302 and 303 would turn
    // it into a GET without the file, so those are the answer as they are.
    const int status = answer.status();
    const QByteArray location = answer.header("location").trimmed();
    if ((status != 307 && status != 308) || location.isEmpty())
        return std::monostate{};
    // hopsSoFar counts the redirects already followed, so MaxRedirects of them pass and the next
    // one fails.
    if (hopsSoFar >= MaxRedirects)
        return QStringLiteral("The upload was redirected more than %1 times").arg(MaxRedirects);
    // A relative Location takes what it lacks from the current URL: "/b" keeps its scheme and
    // host.
    const QUrl target = from.resolved(QUrl::fromEncoded(location));
    // The address stays out of the text: it goes into a log line, and its
    // query may carry a credential.
    if (!target.isValid())
        return QStringLiteral("The upload was redirected to an address that is not valid");
    if (from.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http"))
        return QStringLiteral("The upload was redirected from https to http; the file is not sent unencrypted");
    return target;
}

Result<UploadedFileInfo> UploadHelper::readAnswer(const QString& filepath, const QByteArray& bytes)
{
    // The text serves only the check and the log; the record is parsed from the raw bytes. An
    // empty or undecodable body still counts as success.
    const std::optional<QString> text = bytes.isEmpty() ? std::nullopt : strictUtf8(bytes);
    if (!text) {
        Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> noData"));
        return Result<UploadedFileInfo>::ok(UploadedFileInfo::fromJson(QJsonObject{}));
    }
    Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> ") + maskTokens(*text));
    return Result<UploadedFileInfo>::ok(UploadedFileInfo::fromJson(ReadRules::parse(bytes)));
}
