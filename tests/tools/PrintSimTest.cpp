// tolvo-printsim against real TLS clients: Qt's network stack, QWebSocket
// and curl, all trusting only the throwaway CA of the run.
#include "BuildSettings.h"
#include "support/QtPrinters.h"
#include "support/Simulator.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

namespace {

// What a finished reply said, copied out so that a test can look at it after the QNetworkReply has
// been handed over for deletion. A status of 0 means that no HTTP status arrived, as after a
// dropped connection; error then says what happened.
struct HttpReply {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// Works on a copy of the default configuration, so the CA counts for the request or socket it is
// set on and the process default stays without it. ClientWithoutTheCaIsRefused depends on that.
QSslConfiguration trusting(const QString& caFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caFile);
    return tls;
}

// Takes the reply over: waits for its end on a local event loop, copies the result and schedules
// the deletion, so callers must not touch the reply afterwards.
HttpReply finish(QNetworkReply* reply)
{
    // No event loop runs between creating the spy and the isFinished() check, so the signal cannot
    // slip through between them. If 30 s pass without it, the fields below are read as they stand
    // then.
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(30000);
    HttpReply out;
    out.error = reply->error();
    // Without a response the attribute is an invalid QVariant, and toInt() turns that into 0.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = reply->rawHeader("Content-Type");
    out.body = reply->readAll();
    // Objects parented to the reply, such as the multipart body and its file in upload(), go with
    // it.
    reply->deleteLater();
    return out;
}

// Percent-encodes every key and value, "+" included, as a form encoder must.
QByteArray formBody(const QList<QPair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [k, v] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Encoding happens before joining, so the separators inside a value cannot be mistaken for
        // real ones: token = "a&b=c d+e" becomes token=a%26b%3Dc%20d%2Be.
        body += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return body;
}

// Reads through the device in pieces, so even the large upload is never held in memory whole. The
// result is lower-case hex, ready to compare with the simulator's text. A file that cannot be
// opened gives the hash of empty input, which does not match the hash of real content.
QByteArray sha1Of(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (f.open(QIODevice::ReadOnly))
        hash.addData(&f);
    return hash.result().toHex();
}

// GoogleTest builds a new fixture object for each test, so the simulator, its set answers, its
// record and the client's connections do not carry over from one test to the next.
class PrintSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the
        // simulator's URLs without checking again.
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    }

    HttpReply postForm(const QString& path, const QList<QPair<QString, QString>>& fields)
    {
        QNetworkRequest request(QUrl(sim.apiUrl() + path));
        request.setSslConfiguration(trusting(sim.caFile()));
        // The simulator records this header word for word, and the first test compares it
        // including the charset.
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded; charset=utf-8");
        return finish(network.post(request, formBody(fields)));
    }

    // Sends the fields in the order given and the file as the last part;
    // MultipartUploadIsSavedHashedAndRecorded checks both the number of parts and the last one.
    HttpReply upload(const QString& filePath, const QList<QPair<QString, QString>>& fields)
    {
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [k, v] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(k));
            part.setBody(v.toUtf8());
            multi->append(part);
        }
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(QFileInfo(filePath).fileName()));
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, "application/pdf");
        // The part does not own its body device, which must stay open until the request has been
        // sent. As a child of the multipart object the file lives exactly as long as that does.
        auto* file = new QFile(filePath, multi);
        file->open(QIODevice::ReadOnly);
        filePart.setBodyDevice(file);
        multi->append(filePart);
        QNetworkRequest request{QUrl(sim.uploadUrl())};
        request.setSslConfiguration(trusting(sim.caFile()));
        QNetworkReply* reply = network.post(request, multi);
        // The reply reads from the multipart object while sending, so the two must end together.
        // This completes the chain: deleting the reply deletes the multipart object, which deletes
        // the file.
        multi->setParent(reply);
        return finish(reply);
    }

    // The file is closed, and so flushed, when f goes out of scope on return, which lets a caller
    // upload it by path straight away. It disappears with the scratch folder.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = scratch.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // Gives the first record line after seenUpTo whose path matches exactly, waiting up to 5 s for
    // it, or nullopt. With several requests to one path that is the earliest of them, so the
    // callers ask about paths they have requested once.
    std::optional<QJsonObject> lastRequestTo(const QString& path)
    {
        return sim.waitForRecord([&](const QJsonObject& l) { return l[QStringLiteral("path")] == path; }, 5000, seenUpTo);
    }

    Simulator sim;
    QNetworkAccessManager network;
    QTemporaryDir scratch;
    // Record lines up to and including this seq are skipped by lastRequestTo(); 0 searches the
    // whole record.
    qint64 seenUpTo = 0;
};

// Text that is not a JSON object gives an empty object, so a lookup yields an undefined value and
// the test's comparison fails without a crash. The const return type selects the reading
// operator[]; the non-const one would insert a missing key.
const QJsonObject json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST_F(PrintSimTest, ApiPathsAnswerTheirDefaultsAndRecordTheForm)
{
    // The token holds both form separators, a space, a plus sign and non-ASCII text, so an
    // encoding or decoding slip on either side shows when the recorded form is compared below.
    const HttpReply server = postForm(QStringLiteral("/Index/Api/getFileServer"),
        {{"level", "1"}, {"token", "a&b=c d+e 中文"}, {"device_id", "dev-1"}});
    ASSERT_EQ(server.error, QNetworkReply::NoError);
    const QJsonObject fs = json(server.body);
    EXPECT_EQ(fs["status"].toInt(), 1);
    const QString domain = fs["result"]["domain"].toString();
    EXPECT_EQ(QStringLiteral("https:") + domain + QStringLiteral("/Upload/index"), sim.uploadUrl());

    const QJsonObject version = json(
        postForm(QStringLiteral("/Index/Api/check_version"), {{"platform", TOLVO_UPDATE_PLATFORM_LINUX}}).body);
    EXPECT_EQ(version["result"]["version_code"].toString(), QStringLiteral(TOLVO_VERSION));
    const QJsonObject user = json(postForm(QStringLiteral("/index/api/get_user_info"), {{"token", "t"}}).body);
    EXPECT_EQ(user["result"]["user_id"].toString(), QStringLiteral("10001"));
    const QJsonObject notify = json(postForm(QStringLiteral("/miniprogram/Minapi/sendclient"), {{"user_id", "10001"}}).body);
    EXPECT_EQ(notify["status"].toInt(), 1);
    EXPECT_TRUE(notify.contains(QStringLiteral("result")));

    // The paths are exact: the user path in capitals is not the user path.
    EXPECT_EQ(postForm(QStringLiteral("/Index/Api/get_user_info"), {}).status, 404);

    // Other requests have been recorded since, so the line is found by its path and not by its
    // position.
    const auto line = lastRequestTo(QStringLiteral("/Index/Api/getFileServer"));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["method"].toString(), QStringLiteral("POST"));
    EXPECT_EQ((*line)["form"]["token"].toString(), QStringLiteral("a&b=c d+e 中文"));
    EXPECT_EQ((*line)["form"]["device_id"].toString(), QStringLiteral("dev-1"));
    EXPECT_EQ((*line)["contentType"].toString(), QStringLiteral("application/x-www-form-urlencoded; charset=utf-8"));
}

TEST_F(PrintSimTest, UpdateCheckAnswersPerPlatform)
{
    const QString ours = QStringLiteral(TOLVO_VERSION);
    const QString macId = QStringLiteral(TOLVO_UPDATE_PLATFORM_MACOS);
    const QString linuxId = QStringLiteral(TOLVO_UPDATE_PLATFORM_LINUX);
    // nullopt: the service does not know the platform.
    const auto newest = [&](const QString& platform) -> std::optional<QString> {
        const QJsonObject answer = json(postForm(QStringLiteral("/Index/Api/check_version"), {{"platform", platform}}).body);
        if (answer["status"].toInt() != 1)
            return std::nullopt;
        // EXPECT may be used in a lambda that returns a value; ASSERT may not, because it expands
        // to a plain return.
        EXPECT_EQ(answer["result"]["platform"].toString(), platform);
        return answer["result"]["version_code"].toString();
    };

    // By default only the macOS package has a newer version.
    EXPECT_EQ(newest(macId), ours + QStringLiteral(".1"));
    EXPECT_EQ(newest(linuxId), ours);
    EXPECT_EQ(newest(QStringLiteral("p")), std::nullopt);

    // One change covers three cases: linuxId gets another version, null makes macId unknown, and
    // "other" becomes known although it was not before.
    ASSERT_TRUE(sim.post(QStringLiteral("/_control/config"),
        {{"versions", QJsonObject{{linuxId, "9.9.9"}, {macId, QJsonValue::Null}, {"other", "2"}}}}).ok());
    EXPECT_EQ(newest(linuxId), QStringLiteral("9.9.9"));
    EXPECT_EQ(newest(macId), std::nullopt);
    EXPECT_EQ(newest(QStringLiteral("other")), QStringLiteral("2"));

    // A bad change changes nothing.
    EXPECT_EQ(sim.post(QStringLiteral("/_control/config"), {{"versions", QJsonObject{{linuxId, "1"}, {"other", 3}}}}).status, 400);
    // Here versions is not an object at all. In the request before, the linuxId entry was valid
    // and only "other" had a wrong type; the check below still finds 9.9.9, so the valid half was
    // not applied either.
    EXPECT_EQ(sim.post(QStringLiteral("/_control/config"), {{"versions", "1"}}).status, 400);
    EXPECT_EQ(newest(linuxId), QStringLiteral("9.9.9"));

    // The reset covers the version table as well as the set answers: both platforms return to
    // their defaults and the added one is forgotten.
    ASSERT_TRUE(sim.resetAnswers());
    EXPECT_EQ(newest(macId), ours + QStringLiteral(".1"));
    EXPECT_EQ(newest(linuxId), ours);
    EXPECT_EQ(newest(QStringLiteral("other")), std::nullopt);
}

TEST_F(PrintSimTest, SetAnswersComeBackAsSet)
{
    const QString path = QStringLiteral("/index/api/get_user_info");
    const QByteArray chinese = QStringLiteral(R"({"msg":"中文"})").toUtf8();
    QStringEncoder gbk("GBK");
    ASSERT_TRUE(gbk.isValid()) << "Qt without ICU cannot encode GBK";
    // encode() returns a proxy that converts when it is assigned, so the type has to be spelled
    // out; auto would keep the proxy and not the bytes.
    const QByteArray chineseGbk = gbk.encode(QString::fromUtf8(chinese));

    struct Row {
        const char* what;
        QJsonObject answer;
        int status;
        QByteArray contentType;
        QByteArray body;
    };
    // A body given as an object goes out as compact JSON with its keys sorted, so
    // {"status":0,"msg":"x"} arrives as {"msg":"x","status":0}. A string body goes out as text. A
    // row without contentType expects application/json, and an empty one expects no header.
    const Row rows[] = {
        {"500 with a body", {{"status", 500}, {"body", QJsonObject{{"status", 0}, {"msg", "x"}}}}, 500,
            "application/json", R"({"msg":"x","status":0})"},
        {"204", {{"status", 204}, {"body", ""}}, 204, "application/json", ""},
        {"empty 200", {{"body", ""}}, 200, "application/json", ""},
        {"no charset", {{"body", QString::fromUtf8(chinese)}}, 200, "application/json", chinese},
        {"declared charset encodes the text", {{"body", QString::fromUtf8(chinese)}, {"charset", "GBK"}}, 200,
            "application/json; charset=GBK", chineseGbk},
        {"raw bytes, no Content-Type", {{"bodyBase64", QString::fromLatin1(chinese.toBase64())}, {"contentType", ""}},
            200, "", chinese},
        {"other type", {{"body", "<html>"}, {"contentType", "text/html"}, {"charset", "UTF-8"}}, 200,
            "text/html; charset=UTF-8", "<html>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An ASSERT ends this row only.
        [&] {
            // An answer replaces the one before it and is not merged with it: the "empty 200" row
            // names no status and gets 200, although the row before it set 204.
            ASSERT_TRUE(sim.setAnswer(path, row.answer));
            const HttpReply r = postForm(path, {{"token", "t"}});
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(r.contentType, row.contentType);
            EXPECT_EQ(r.body, row.body);
        }();
    }

    // "times" hands the default back afterwards.
    ASSERT_TRUE(sim.setAnswer(path, {{"status", 500}, {"body", "x"}, {"times", 1}}));
    // The first request uses up the single set answer, and the second already gets the default
    // user.
    EXPECT_EQ(postForm(path, {}).status, 500);
    EXPECT_EQ(json(postForm(path, {}).body)["result"]["user_id"].toString(), QStringLiteral("10001"));

    // Without "times" the answer would stay in force, so the 200 below comes from the reset.
    ASSERT_TRUE(sim.setAnswer(path, {{"status", 500}}));
    ASSERT_TRUE(sim.resetAnswers());
    EXPECT_EQ(postForm(path, {}).status, 200);
}

TEST_F(PrintSimTest, DelayAndDrop)
{
    const QString path = QStringLiteral("/Index/Api/check_version");
    // Just the delay is set; status and body stay those of the default answer, hence the 200
    // below.
    ASSERT_TRUE(sim.setAnswer(path, {{"delayMs", 300}}));
    QElapsedTimer clock;
    clock.start();
    const HttpReply late = postForm(path, {});
    EXPECT_EQ(late.status, 200);
    EXPECT_GE(clock.elapsed(), 300); // a lower bound only: the answer waited

    ASSERT_TRUE(sim.setAnswer(path, {{"drop", true}}));
    const HttpReply dropped = postForm(path, {});
    // The connection ends before any response, so no status exists and finish() reports 0.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(dropped.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_TRUE(sim.waitForRecord([](const QJsonObject& l) { return l["answer"]["drop"].toBool(); }, 5000));

    // The server goes on serving after a drop.
    ASSERT_TRUE(sim.resetAnswers());
    EXPECT_EQ(postForm(path, {}).status, 200);
}

TEST_F(PrintSimTest, ClientWithoutTheCaIsRefused)
{
    // No TLS configuration is set here, which leaves the default one without the run's CA. The
    // fixture's network manager is new and has no open connection to reuse, so the request has to
    // go through a handshake, and fails there.
    QNetworkRequest request(QUrl(sim.apiUrl() + QStringLiteral("/Index/Api/check_version")));
    const HttpReply r = finish(network.post(request, QByteArray("platform=x")));
    EXPECT_EQ(r.error, QNetworkReply::SslHandshakeFailedError);
}

TEST_F(PrintSimTest, MultipartUploadIsSavedHashedAndRecorded)
{
    // A line break followed by two dashes looks like the start of a multipart delimiter. The
    // parser has to compare the whole boundary before it ends the part.
    QByteArray content = "%PDF-1.4\r\n--not a boundary\r\n";
    // 7 and 256 share no factor, so the bytes run through all 256 values before repeating (i = 36
    // gives 252, i = 37 gives 3). NUL, CR and LF are among them, so treating the file as text
    // would change the hash.
    for (int i = 0; i < 200000; ++i)
        content += char(i * 7);
    const QString pdf = writeFile(QStringLiteral("报告 1.pdf"), content);
    const QByteArray sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();

    const HttpReply r = upload(pdf, {{"order_type", "0"}, {"name", "报告 1"}, {"is_colour", "1"}});
    ASSERT_EQ(r.error, QNetworkReply::NoError);
    const QJsonObject info = json(r.body);
    EXPECT_FALSE(info["FileId"].toString().isEmpty());
    EXPECT_EQ(info["Name"].toString(), QStringLiteral("报告 1.pdf"));
    EXPECT_EQ(info["sha1"].toString().toLatin1(), sha1);
    // The fallbacks are the opposite of the expected values. Without them a missing code would
    // read as 0 and a missing error as false, and both checks would pass on an answer that lacks
    // them.
    EXPECT_EQ(info["code"].toInt(-1), 0);
    EXPECT_EQ(info["error"].toBool(true), false);

    const auto line = lastRequestTo(QStringLiteral("/Upload/index"));
    ASSERT_TRUE(line);
    const QJsonObject file = (*line)["file"].toObject();
    EXPECT_EQ(file["field"].toString(), QStringLiteral("file"));
    EXPECT_EQ(file["filename"].toString(), QStringLiteral("报告 1.pdf"));
    EXPECT_EQ(file["contentType"].toString(), QStringLiteral("application/pdf"));
    EXPECT_EQ(file["size"].toInteger(), content.size());
    EXPECT_EQ(file["sha1"].toString().toLatin1(), sha1);
    // Hashes the saved file itself, so the content is checked in three places: the answer, the
    // record and the disk.
    EXPECT_EQ(sha1Of(file["savedAs"].toString()), sha1);
    EXPECT_EQ((*line)["form"]["name"].toString(), QStringLiteral("报告 1"));
    EXPECT_EQ((*line)["form"]["is_colour"].toString(), QStringLiteral("1"));
    // The file part is the last part.
    const QJsonArray parts = (*line)["parts"].toArray();
    // Three form fields and the file.
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts.last()["field"].toString(), QStringLiteral("file"));
}

TEST_F(PrintSimTest, UploadFailuresAsSet)
{
    const QString pdf = writeFile(QStringLiteral("a.pdf"), QByteArray(300000, 'x'));
    struct Row {
        const char* what;
        QJsonObject answer;
        // error and status are checked separately because they differ in kind: a 500 sets both,
        // while a cut connection has an error but no status.
        QNetworkReply::NetworkError error;
        int status;
        QByteArray body;
    };
    const Row rows[] = {
        {"no FileId", {{"body", QJsonObject{{"code", 1}, {"error", true}, {"msg", "bad"}}}}, QNetworkReply::NoError, 200,
            R"({"code":1,"error":true,"msg":"bad"})"},
        {"not JSON", {{"body", "<html>busy</html>"}, {"contentType", "text/html"}}, QNetworkReply::NoError, 200,
            "<html>busy</html>"},
        {"empty body", {{"body", ""}}, QNetworkReply::NoError, 200, ""},
        {"500 with JSON", {{"status", 500}, {"body", QJsonObject{{"code", 500}}}}, QNetworkReply::InternalServerError, 500,
            R"({"code":500})"},
        {"cut at half the body", {{"cutAtPercent", 50}}, QNetworkReply::RemoteHostClosedError, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An ASSERT ends this row only.
        [&] {
            ASSERT_TRUE(sim.setAnswer(QStringLiteral("/Upload/index"), row.answer));
            const HttpReply r = upload(pdf, {{"order_type", "0"}});
            EXPECT_EQ(r.error, row.error);
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(r.body, row.body);
        }();
    }
    // The search starts at the beginning of the record, but just the last row asks for a cut, so
    // the line found belongs to it.
    const auto cut = sim.waitForRecord([](const QJsonObject& l) { return l["answer"]["cut"].toBool(); }, 5000);
    ASSERT_TRUE(cut);
    EXPECT_LT((*cut)["bodyReceived"].toInteger(), (*cut)["contentLength"].toInteger());
    // Together the two checks put the cut between half and all of the body: for a contentLength of
    // 300400, from 150200 to 300399 bytes. Doubling the received count avoids the rounding of an
    // integer division.
    EXPECT_GE((*cut)["bodyReceived"].toInteger() * 2, (*cut)["contentLength"].toInteger());
}

// Not a timing test: it checks that the file part goes to disk as it comes
// (the simulator's peak resident size stays far below the file's size) and
// reports the figure.
TEST_F(PrintSimTest, LargeUploadStreamsToDisk)
{
    // 384 MiB is four times the 96 MiB limit checked at the end, so a simulator that kept the
    // whole file in memory would exceed it clearly.
    constexpr qint64 kSize = 384LL * 1024 * 1024;
    const QString path = scratch.filePath(QStringLiteral("large.pdf"));
    {
        // The inner scope closes the file, so everything is written out before it is hashed and
        // uploaded.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The block may start uninitialized because the loop overwrites all of it: its size, 1
        // MiB, is a multiple of the 8 bytes written per step.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // The values depend on the block number as well as the offset, so blocks that were lost,
        // repeated or swapped on the way would change the hash.
        for (qint64 i = 0; i < kSize / block.size(); ++i) {
            for (qsizetype j = 0; j < block.size(); j += 8)
                *reinterpret_cast<quint64*>(block.data() + j) = quint64(i * 1315423911u + j) * 2654435761u;
            f.write(block);
        }
    }
    const QByteArray sha1 = sha1Of(path);

    QProcess curl;
    // The arguments go to curl as a list, without a shell, so the path needs no quoting.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--cacert"), sim.caFile(),
                                           QStringLiteral("-F"), QStringLiteral("order_type=0"),
                                           QStringLiteral("-F"), QStringLiteral("file=@") + path + QStringLiteral(";type=application/pdf"),
                                           sim.uploadUrl()});
    ASSERT_TRUE(curl.waitForFinished(300000));
    ASSERT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    EXPECT_EQ(json(curl.readAllStandardOutput())["sha1"].toString().toLatin1(), sha1);

    const auto line = lastRequestTo(QStringLiteral("/Upload/index"));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["file"]["size"].toInteger(), kSize);
    EXPECT_EQ(sha1Of((*line)["file"]["savedAs"].toString()), sha1);

    // The simulator must still be running here, since its entry under /proc goes away with the
    // process.
    QFile status(QStringLiteral("/proc/%1/status").arg(sim.processId()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    qint64 peakKiB = 0;
    for (const QByteArray& l : status.readAll().split('\n')) {
        // VmHWM is the peak resident size, so memory that was used during the upload and freed
        // since still counts. From "VmHWM:   51200 kB", mid(6) drops the label, and trimming and
        // splitting leave 51200.
        if (l.startsWith("VmHWM:"))
            peakKiB = l.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    RecordProperty("simulator_peak_rss_kib", QString::number(peakKiB).toStdString());
    std::printf("tolvo-printsim peak RSS after a %lld MiB upload: %lld KiB\n", kSize >> 20, peakKiB);
    // If the VmHWM line were not found the peak would stay 0 and pass the upper limit below, so
    // this check has to come with it.
    EXPECT_GT(peakKiB, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine keeps freed memory resident, so only a
    // plain build says anything about buffering.
    EXPECT_LT(peakKiB, 96 * 1024);
#endif
}

namespace {

// A WebSocket client as the uploader is one, trusting the run's CA.
struct WsClient {
    explicit WsClient(const Simulator& sim)
    {
        ws.setSslConfiguration(trusting(sim.caFile()));
        // Connected before open(), so no frame can be missed. Every text is queued, pings
        // included, and a ping is also answered at once with a pong that carries the device id.
        // This happens whenever an event loop runs, also inside a simulator call.
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& t) {
            texts.append(t);
            if (answerPings && json(t.toUtf8())["type"] == QStringLiteral("ping"))
                ws.sendTextMessage(QStringLiteral(R"({"OS":"OSX","device_id":"%1","id":"%1","local_time":"2026-01-01 00:00:00","type":"pong"})").arg(deviceId));
        });
        ws.open(QUrl(sim.wssUrl()));
    }
    // The connection may already have been made while another call was running its event loop, so
    // the state is checked before waiting for the signal.
    bool connected()
    {
        QSignalSpy spy(&ws, &QWebSocket::connected);
        return ws.state() == QAbstractSocket::ConnectedState || spy.wait(10000);
    }
    // The next received text, waiting for it when none is queued.
    QString next()
    {
        QSignalSpy spy(&ws, &QWebSocket::textMessageReceived);
        if (texts.isEmpty())
            spy.wait(10000);
        // After 10 s without a frame this returns a null string, so a missing message fails the
        // caller's comparison and does not hang the test.
        return texts.isEmpty() ? QString() : texts.takeFirst();
    }

    QWebSocket ws;
    QStringList texts;
    QString deviceId = QStringLiteral("d3v1ce-0001");
    bool answerPings = true;
};

} // namespace

TEST_F(PrintSimTest, BindThenUploadInfoReachTheDeviceOfTheQrCode)
{
    // Despite its name this client takes the uploader's place; the phone is played by sim.bind().
    WsClient phoneSide(sim);
    ASSERT_TRUE(phoneSide.connected());

    // No pong yet: the bind waits for the device, pinging the unnamed client.
    const QString qr = QStringLiteral("https://wx.example/weixin/miniprogram/?id=d3v1ce-0001&type=bind");
    // The call can succeed although client and test share a thread: it runs a local event loop, in
    // which the client receives the ping and sends the pong that names the device. The three
    // frames read below are queued by then or still on their way.
    const Simulator::Reply bound = sim.bind(qr);
    ASSERT_EQ(bound.status, 200) << bound.json["error"].toString().toStdString();
    EXPECT_EQ(phoneSide.next(), QStringLiteral(R"({"type":"ping"})"));
    const QJsonObject bind = json(phoneSide.next().toUtf8());
    EXPECT_EQ(bind["type"].toString(), QStringLiteral("bind"));
    EXPECT_TRUE(bind["user"].isObject());
    const QJsonObject info = json(phoneSide.next().toUtf8());
    EXPECT_EQ(info["type"].toString(), QStringLiteral("uploadInfo"));
    EXPECT_EQ(info["result"]["url"].toString(), sim.uploadUrl());
    EXPECT_EQ(info["result"]["token"].toString(), QStringLiteral("sim-token-0001"));
    EXPECT_EQ(info["result"]["server_id"].toString(), QStringLiteral("1"));

    // The bind echo names the device too; the devices list shows it.
    phoneSide.ws.sendTextMessage(QStringLiteral(R"({"type":"bind","uid":"d3v1ce-0001","user":{}})"));
    const auto echo = sim.waitForRecord([](const QJsonObject& l) {
        // The quotes are part of the search text: the pong was also received from this client, but
        // it contains no "bind" in quotes.
        return l["dir"] == QStringLiteral("in") && l["text"].toString().contains(QStringLiteral("\"bind\""));
    });
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)["device_id"].toString(), QStringLiteral("d3v1ce-0001"));
    const QJsonArray devices = sim.devices();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0]["device_id"].toString(), QStringLiteral("d3v1ce-0001"));
    // One ping has gone out so far, and the client answered it.
    EXPECT_EQ(devices[0]["pongs"].toInt(), 1);

    // Set values go out as given, also the malformed ones a test wants.
    ASSERT_TRUE(sim.bind(QStringLiteral("d3v1ce-0001"),
                       {{"url", "https//127.0.0.1/x"}, {"server_id", 7}, {"token", ""}}).ok());
    // Taken off the queue so that the next text is the uploadInfo.
    phoneSide.next(); // bind
    const QJsonObject custom = json(phoneSide.next().toUtf8());
    EXPECT_EQ(custom["result"]["url"].toString(), QStringLiteral("https//127.0.0.1/x"));
    EXPECT_EQ(custom["result"]["server_id"].toInt(), 7);
    EXPECT_EQ(custom["result"]["token"].toString(), QString());

    // Every frame is on the record, both ways.
    int in = 0, out = 0;
    for (const QJsonObject& l : sim.record()) {
        if (l["kind"] == QStringLiteral("ws") && l["event"] == QStringLiteral("frame"))
            ++(l["dir"] == QStringLiteral("in") ? in : out);
    }
    // In: the pong and the bind echo. Out: the ping, then bind and uploadInfo for each of the two
    // binds, 1 + 2 + 2 = 5; the second bind needed no ping because the device was known by then.
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 5);

    // waitMs keeps the wait for a device that never reports short.
    const Simulator::Reply unknown = sim.bind(QStringLiteral("nobody"), {}, {{"waitMs", 50}});
    EXPECT_EQ(unknown.status, 404);
}

TEST_F(PrintSimTest, PeriodicPingsAndSocketCommands)
{
    // This test needs a simulator started with other options, so the fixture's own is not used.
    sim.stop();
    Simulator::Options options;
    options.pingMs = 50;
    Simulator pinging(options);
    ASSERT_TRUE(pinging.start()) << pinging.error().toStdString();

    WsClient c(pinging);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.next(), QStringLiteral(R"({"type":"ping"})"));
    EXPECT_EQ(c.next(), QStringLiteral(R"({"type":"ping"})"));
    // The commands below address the client by device id, which the simulator learns from a pong,
    // so the test first waits until a record line carries it.
    ASSERT_TRUE(pinging.waitForRecord([](const QJsonObject& l) { return l["device_id"] == QStringLiteral("d3v1ce-0001"); }));
    ASSERT_TRUE(pinging.post(QStringLiteral("/_control/config"), {{"pingMs", 0}}).ok());

    // Raw text of any kind goes out unchanged.
    ASSERT_TRUE(pinging.socket({{"device_id", "d3v1ce-0001"}, {"action", "send"}, {"text", "not json {"}}).ok());
    QString garbage;
    // Pings sent before pingMs went to 0 may still be queued ahead of the text, so they are
    // skipped. If nothing comes, next() returns a null string, which ends the loop and fails the
    // check below.
    while ((garbage = c.next()) == QStringLiteral(R"({"type":"ping"})")) {
    }
    EXPECT_EQ(garbage, QStringLiteral("not json {"));

    struct Row {
        const char* what;
        QJsonObject command;
        int code;
        QString reason;
    };
    const Row rows[] = {
        {"close with code and reason", {{"action", "close"}, {"code", 1001}, {"reason", "going away"}}, 1001, "going away"},
        // Qt's client reports 1000 when no close frame came; the record
        // shows that none was sent.
        {"drop without a close frame", {{"action", "drop"}}, 1000, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An ASSERT ends this row only.
        [&] {
            WsClient victim(pinging);
            ASSERT_TRUE(victim.connected());
            const QJsonArray clients = pinging.devices();
            QJsonObject command = row.command;
            // The victim connected after c and is taken from the end of the list. It is addressed
            // by client number because it may not have named itself, and both clients use the same
            // device id.
            command.insert(QStringLiteral("client"), clients.last()["client"]);
            QSignalSpy gone(&victim.ws, &QWebSocket::disconnected);
            ASSERT_TRUE(pinging.socket(command).ok());
            // The control call's own event loop may have seen it already.
            ASSERT_TRUE(!gone.isEmpty() || gone.wait(10000));
            EXPECT_EQ(victim.ws.closeCode(), row.code);
            EXPECT_EQ(victim.ws.closeReason(), row.reason);
            int closeFrames = 0;
            // Each comparison adds 0 or 1. Matching the client number keeps the close frame of the
            // first row out of the count for the second.
            for (const QJsonObject& l : pinging.record())
                closeFrames += l["client"] == command["client"] && l["event"] == QStringLiteral("close");
            EXPECT_EQ(closeFrames, row.command["action"] == QStringLiteral("close") ? 1 : 0);
        }();
    }

    // Half-open: the connection stays up but nothing comes back, not even
    // the answer to a protocol ping.
    ASSERT_TRUE(pinging.socket({{"device_id", "d3v1ce-0001"}, {"action", "halfOpen"}}).ok());
    QSignalSpy pong(&c.ws, &QWebSocket::pong);
    c.ws.ping("anyone?");
    // The missing pong shows that nothing comes back, and the state checked next shows that the
    // connection was not simply closed.
    EXPECT_FALSE(pong.wait(500));
    EXPECT_EQ(c.ws.state(), QAbstractSocket::ConnectedState);

    EXPECT_EQ(pinging.socket({{"client", 999}, {"action", "drop"}}).status, 404);
}
