#include "upload/UploadHelper.h"

#include "App/JsonText.h"
#include "App/Masking.h"
#include "App/logger/Log.h"
#include "link/http/HttpApi.h"
#include "link/http/Transport.h"
#include "link/records/ReadRules.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QLocale>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

namespace {

// A quoted parameter of Content-Disposition, written the way browsers do
// (UTF-8 as it is; quote, CR and LF percent-escaped) so that a Chinese file
// name arrives as the server's form decoder expects it.
QByteArray quoted(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

QHttpPart textPart(const QString& name, const QString& value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=" + quoted(name));
    part.setBody(value.toUtf8());
    return part;
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

UploadHelper::UploadHelper(QNetworkAccessManager& network) : m_network(network) {}

UploadHelper& UploadHelper::shared()
{
    static UploadHelper* helper = new UploadHelper(HttpApi::sharedNetwork());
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

    // The multipart owns the file, the reply owns the multipart.
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = formData.constBegin(); it != formData.constEnd(); ++it)
        multi->append(textPart(it.key(), jsonText(it.value())));

    auto* file = new QFile(filepath, multi);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString error = file->errorString();
        delete multi;
        co_return fail(error);
    }
    const QString fileName = QFileInfo(filepath).fileName();
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=" + quoted(fileName));
    filePart.setRawHeader("Content-Type", mimeTypeFor(fileName).toUtf8());
    filePart.setBodyDevice(file);
    multi->append(filePart);

    ReplyPtr reply{m_network.post(QNetworkRequest{QUrl(uploadUrl)}, multi)};
    multi->setParent(reply.get());

    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                     [progress = std::move(uploadProgress)](qint64 sent, qint64 total) {
                         // Qt signals 0/0 once the body is gone; a multipart
                         // body is never empty, so that is no report.
                         if (sent == 0 && total == 0)
                             return;
                         const double fraction = total > 0 ? double(sent) / double(total) : 0.0;
                         if (progress)
                             progress(ProgressReport{sent, total, fraction});
                         Log::d(QStringLiteral("UploadHelper progress -> ") + QString::number(sent)
                                + QLatin1Char('/') + QString::number(total) + QStringLiteral(" , ")
                                + percentText(fraction * 100.0) + QLatin1Char('%'));
                     });
    co_await reply.get();

    if (isTransportError(*reply))
        co_return fail(reply->errorString());

    const QByteArray body = reply->readAll();
    const std::optional<QString> text = body.isEmpty() ? std::nullopt : strictUtf8(body);
    if (!text) {
        Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> noData"));
        co_return Result<UploadedFileInfo>::ok(*UploadedFileInfo::fromJson(QJsonObject{}));
    }
    Log::d(QStringLiteral("UploadHelper 上传成功 ") + filepath + QStringLiteral(" -> ") + maskTokens(*text));
    co_return Result<UploadedFileInfo>::ok(*UploadedFileInfo::fromJson(ReadRules::parse(body)));
}
