#include "UploadReceipt.h"

#include "MultipartSink.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

ServiceReply uploadReceipt(const QByteArray& path, const MultipartSink* sink)
{
    ServiceReply reply{200, "application/json; charset=utf-8", {}, {}, false};
    const QJsonObject file = sink ? sink->file() : QJsonObject();
    if (path != kUploadPath) {
        reply.status = 404;
        reply.body = R"({"code":404,"error":true,"msg":"not found"})";
    } else if (file.isEmpty()) {
        reply.body = R"({"code":1,"error":true,"msg":"no file part"})";
    } else {
        const int n = sink->fileNumber();
        const QString name = file.value(QLatin1String("filename")).toString();
        reply.body = QJsonDocument(QJsonObject{
            {QStringLiteral("FileId"), QStringLiteral("sim-file-%1").arg(n)},
            {QStringLiteral("Name"), name},
            {QStringLiteral("relativePath"), QStringLiteral("/uploads/%1-%2").arg(n).arg(QFileInfo(name).fileName())},
            {QStringLiteral("Pages"), 1},
            {QStringLiteral("code"), 0},
            {QStringLiteral("error"), false},
            {QStringLiteral("msg"), QStringLiteral("ok")},
            {QStringLiteral("sha1"), file.value(QLatin1String("sha1")).toString()},
            {QStringLiteral("id"), n},
            {QStringLiteral("price"), QStringLiteral("0.00")},
        }).toJson(QJsonDocument::Compact);
    }
    return reply;
}
