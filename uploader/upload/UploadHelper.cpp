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

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

UploadHelper::UploadHelper(std::chrono::milliseconds inactivityLimit) : m_inactivityLimit(inactivityLimit) {}

UploadHelper& UploadHelper::shared()
{
    static UploadHelper* helper = new UploadHelper();
    return *helper;
}

QString UploadHelper::percentText(double percent)
{
    QString text = QString::number(percent, 'g', QLocale::FloatingPointShortest);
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
    MultipartRequest::Body body = MultipartRequest::body(boundary, fields, fileName, mimeTypeFor(fileName), file->size());
    const QUrl url(uploadUrl);
    QByteArray head = MultipartRequest::head(url, boundary, body.length(), QLocale::system().name());

    UploadExchange exchange({url, std::move(head), std::move(body)}, std::move(file), m_inactivityLimit,
                            [progress = std::move(uploadProgress)](qint64 sent, qint64 total) {
                                const double fraction = total > 0 ? double(sent) / double(total) : 0.0;
                                if (progress)
                                    progress(ProgressReport{sent, total, fraction});
                                Log::d(QStringLiteral("UploadHelper progress -> ") + QString::number(sent)
                                       + QLatin1Char('/') + QString::number(total) + QStringLiteral(" , ")
                                       + percentText(fraction * 100.0) + QLatin1Char('%'));
                            });
    exchange.start();
    co_await exchange.finished();

    const HttpAnswerReader* answer = exchange.answer();
    if (!answer)
        co_return fail(exchange.error());

    const QByteArray& bytes = answer->body();
    const std::optional<QString> text = bytes.isEmpty() ? std::nullopt : strictUtf8(bytes);
    if (!text) {
        Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> noData"));
        co_return Result<UploadedFileInfo>::ok(*UploadedFileInfo::fromJson(QJsonObject{}));
    }
    Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> ") + maskTokens(*text));
    co_return Result<UploadedFileInfo>::ok(*UploadedFileInfo::fromJson(ReadRules::parse(bytes)));
}
