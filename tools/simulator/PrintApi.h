#pragma once

#include "ServiceDefaults.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

class Answers;
class ApiServer;
class FileServer;
class PlatformVersions;
class Recorder;

// The print API as a client sees it (form-encoded POST, answered in the
// envelope {"status","msg","result"} unless a test set another answer, see
// Answers.h):
//   /miniprogram/Minapi/sendclient  {"status":1,"msg":"ok","result":null}
//   /Index/Api/getFileServer        result {"server_id","domain":"//127.0.0.1:<files>","level":"1","server_number":"1"}
//   /Index/Api/check_version        result {"version_code": the newest version of the form's
//                                   "platform", ...} (PlatformVersions.h); a platform the
//                                   service does not know: {"status":0,"msg":"unknown platform"}
//   /index/api/get_user_info        result {"user_id":"<--user-id>", ...}
// Other paths without a route get 404. Every request is recorded.
class PrintApi final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintApi)

public:
    PrintApi(QHttpServer& http, const ApiServer& server, Recorder& recorder, Answers& answers,
        const PlatformVersions& versions, const FileServer& files, ServiceDefaults defaults, QObject* parent = nullptr);

private:
    void serve(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    QByteArray defaultBody(const QString& path, const QJsonObject& form) const;

    const ApiServer& m_server;
    Recorder& m_recorder;
    Answers& m_answers;
    const PlatformVersions& m_versions;
    const FileServer& m_files;
    ServiceDefaults m_defaults;
};
