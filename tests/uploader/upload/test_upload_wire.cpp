// The upload's pure pieces: the request bytes, the answer reader with its
// decoders, and the progress cadence.

#include "UploadTestSupport.h"
#include "upload/ContentDecoder.h"
#include "upload/HttpAnswerReader.h"
#include "upload/MultipartRequest.h"
#include "upload/ProgressChoke.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <zstd.h>

#include <functional>
#include <vector>

namespace {

using State = HttpAnswerReader::State;
using UploadTestSupport::brotli;
using UploadTestSupport::deflated;

// ---- the request

TEST(UploadWire, BodyFramesFieldsThenTheFile)
{
    const MultipartRequest::Body body = MultipartRequest::body(
        "B", {{"name", QString::fromUtf8("报告 1&2")}, {"a\"b\r\nc", "v"}}, QString::fromUtf8("报告\"x\".pdf"),
        "application/pdf", 5);
    EXPECT_EQ(body.beforeFile, QByteArray("--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n")
                                   + QString::fromUtf8("报告 1&2").toUtf8()
                                   + "\r\n--B\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n\r\nv\r\n"
                                     "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
                                   + QString::fromUtf8("报告%22x%22.pdf").toUtf8()
                                   + "\"\r\nContent-Type: application/pdf\r\n\r\n");
    EXPECT_EQ(body.afterFile, "\r\n--B--\r\n");
    EXPECT_EQ(body.length(), body.beforeFile.size() + 5 + body.afterFile.size());

    // sizes past 32 bits stay whole
    EXPECT_EQ(MultipartRequest::body("B", {}, "big.pdf", "application/pdf", 4831838208LL).length(),
              4831838208LL + MultipartRequest::body("B", {}, "big.pdf", "application/pdf", 0).length());
}

TEST(UploadWire, HeadHasQtsHeadersInQtsOrder)
{
    EXPECT_EQ(MultipartRequest::head(QUrl("https://files.example:8443/Upload/index?x=1"), "B", 4831838208LL, "zh_CN"),
              "POST /Upload/index?x=1 HTTP/1.1\r\n"
              "Host: files.example:8443\r\n"
              "Content-Type: multipart/form-data; boundary=\"B\"\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Length: 4831838208\r\n"
              "Connection: Keep-Alive\r\n"
              "Accept-Encoding: zstd, br, gzip, deflate\r\n"
              "Accept-Language: zh-CN,en,*\r\n"
              "User-Agent: Mozilla/5.0\r\n"
              "\r\n");
}

TEST(UploadWire, HeadPieces)
{
    struct Row {
        const char* url;
        const char* target;
        const char* host;
    };
    const Row rows[] = {
        {"https://files.example/Upload/index", "/Upload/index", "files.example"},
        {"https://files.example", "/", "files.example"},
        {"https://files.example:443/", "/", "files.example:443"}, // a written port, even the default one
        {"http://user:pw@127.0.0.1:8080/a/b/../c?q=a b&r=%E4%B8%AD#frag", "/a/c?q=a%20b&r=%E4%B8%AD", "127.0.0.1:8080"},
        {"https://[::1]:9000/up", "/up", "[::1]:9000"},
        {"https://文件.example/上传", "/%E4%B8%8A%E4%BC%A0", "xn--5nqy36c.example"},
    };
    for (const Row& r : rows) {
        const QUrl url(QString::fromUtf8(r.url));
        EXPECT_EQ(MultipartRequest::target(url), r.target) << r.url;
        EXPECT_EQ(MultipartRequest::hostHeader(url), r.host) << r.url;
    }

    const std::pair<const char*, const char*> languages[] = {
        {"C", "en,*"}, {"en_US", "en-US,*"}, {"en_GB", "en-GB,*"}, {"zh_CN", "zh-CN,en,*"}, {"de_DE", "de-DE,en,*"},
    };
    for (const auto& [locale, header] : languages)
        EXPECT_EQ(MultipartRequest::acceptLanguage(locale), header) << locale;
}

TEST(UploadWire, BoundaryIsQtsShapeAndFresh)
{
    const QByteArray a = MultipartRequest::newBoundary();
    const QByteArray b = MultipartRequest::newBoundary();
    EXPECT_TRUE(QRegularExpression("^boundary_\\.oOo\\._[A-Za-z0-9+/]{32}$").match(QString::fromLatin1(a)).hasMatch())
        << a.constData();
    EXPECT_NE(a, b);
}

// ---- the answer

QByteArray zstd(const QByteArray& data)
{
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    out.truncate(qsizetype(ZSTD_compress(out.data(), size_t(out.size()), data.data(), size_t(data.size()), 3)));
    return out;
}

QByteArray chunked(const QByteArray& body, qsizetype piece)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray slice = body.mid(at, piece);
        out += QByteArray::number(slice.size(), 16) + ";ext=1\r\n" + slice + "\r\n";
    }
    return out + "0\r\nX-Trailer: t\r\n\r\n";
}

// count header lines of three bytes each ("a:" and the line end).
QByteArray tinyHeaders(qint64 count)
{
    QByteArray lines;
    lines.reserve(count * 3);
    for (qint64 i = 0; i < count; ++i)
        lines += "a:\n";
    return lines;
}

QByteArray withLength(const QByteArray& headers, const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const QByteArray kJson = R"({"FileId":"f-1","msg":"好"})";

// Bytes no coder can shrink, the same on every run.
QByteArray noise(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 1;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return out;
}

struct Outcome {
    State state;
    int status;
    QByteArray body;
    QString error;
};

// Feeds the answer in pieces of `piece` bytes (0: all at once), then closes
// when asked.
Outcome readAnswer(const QByteArray& bytes, qsizetype piece, bool close, qint64 limit)
{
    HttpAnswerReader reader(limit);
    const qsizetype step = piece > 0 ? piece : qMax<qsizetype>(bytes.size(), 1);
    for (qsizetype at = 0; at < bytes.size() && reader.state() == State::Reading; at += step)
        reader.feed(QByteArrayView(bytes).sliced(at, qMin(step, bytes.size() - at)));
    if (close)
        reader.closed();
    return {reader.state(), reader.status(), reader.body(), reader.error()};
}

TEST(UploadWire, AnswersOfEveryFraming)
{
    const QByteArray big = QByteArray(300 * 1024, 'x') + kJson; // several decoder output pieces
    struct Row {
        const char* name;
        QByteArray bytes;
        bool close;
        State state;
        int status;
        QByteArray body;     // when complete
        qint64 limit = HttpAnswerReader::DefaultLimit;
    };
    const Row rows[] = {
        {"Content-Length", withLength("Content-Type: application/json\r\n", kJson), false, State::Complete, 200, kJson},
        {"bytes after the answer are not read", withLength("", kJson) + "HTTP/1.1 500 x\r\n", false, State::Complete,
         200, kJson},
        {"chunked, extensions and trailer", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(kJson, 7),
         false, State::Complete, 201, kJson},
        {"chunked wins over Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunked(kJson, 100), false,
         State::Complete, 200, kJson},
        {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + kJson, true, State::Complete, 200, kJson},
        {"until close, not closed yet", "HTTP/1.0 200 OK\r\n\r\n" + kJson, false, State::Reading, 200, {}},
        {"interim answers passed over",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n" + withLength("", kJson), false,
         State::Complete, 200, kJson},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n", false, State::Complete, 204, {}},
        {"redirect is an answer like any", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 2\r\n\r\n{}",
         false, State::Complete, 302, "{}"},
        {"header names without case, bare LF, folded value",
         "HTTP/1.1 200 OK\ncontent-LENGTH: " + QByteArray::number(kJson.size()) + "\nX-Long: a\n b\n\n" + kJson, false,
         State::Complete, 200, kJson},
        {"one length said twice", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\n{}", false,
         State::Complete, 200, "{}"},
        {"gzip", withLength("Content-Encoding: gzip\r\n", deflated(big, 31)), false, State::Complete, 200, big},
        {"deflate (zlib)", withLength("Content-Encoding: Deflate\r\n", deflated(kJson, 15)), false, State::Complete, 200, kJson},
        {"deflate (raw)", withLength("Content-Encoding: deflate\r\n", deflated(big, -15)), false, State::Complete, 200, big},
        {"deflate (raw), more than 64 KiB in a read", withLength("Content-Encoding: deflate\r\n", deflated(noise(100000), -15)),
         false, State::Complete, 200, noise(100000)},
        {"br", withLength("Content-Encoding: br\r\n", brotli(big)), false, State::Complete, 200, big},
        {"zstd, two frames", withLength("Content-Encoding: zstd\r\n", zstd(big) + zstd(kJson)), false, State::Complete,
         200, big + kJson},
        {"gzip, chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                              + chunked(deflated(kJson, 31), 5), false, State::Complete, 200, kJson},
        {"an unknown coding is passed on", withLength("Content-Encoding: gzip, br\r\n", kJson), false, State::Complete,
         200, kJson},
        {"empty body with a coding", withLength("Content-Encoding: gzip\r\n", ""), false, State::Complete, 200, {}},
        {"the answer's end and more in one read, at the limit", withLength("", kJson) + "HTTP/1.1 500 x\r\n", false,
         State::Complete, 200, kJson, withLength("", kJson).size()},

        {"cut before its length", withLength("", kJson).chopped(3), true, State::Failed, 200, {}},
        {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Le", true, State::Failed, 200, {}},
        {"cut between chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", true,
         State::Failed, 200, {}},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, State::Failed, 0, {}},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, State::Failed, 0, {}},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false, State::Failed,
         200, {}},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\n{}", false, State::Failed, 200, {}},
        {"chunk size not a number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         State::Failed, 200, {}},
        {"chunk longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false, State::Failed, 200, {}},
        {"corrupt gzip", withLength("Content-Encoding: gzip\r\n", QByteArray::fromHex("1f8b0800") + "garbage-garbage"), false,
         State::Failed, 200, {}},
        {"gzip cut short", withLength("Content-Encoding: gzip\r\n", deflated(big, 31).chopped(10)), false,
         State::Failed, 200, {}},

        {"length over the limit", withLength("", kJson), false, State::Failed, 200, {}, 10},
        {"chunks over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(big, 4096), false,
         State::Failed, 200, {}, 64 * 1024},
        {"until close over the limit", "HTTP/1.1 200 OK\r\n\r\n" + big, true, State::Failed, 200, {}, 64 * 1024},
        {"head over the limit", "HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'h'), false, State::Failed, 200, {},
         64 * 1024},
        // Each header is kept apart: tiny lines must not fill the memory
        // the way the answer limit alone would let them.
        {"header lines past their own bound", withLength(tinyHeaders(HttpAnswerReader::HeaderLimit / 3 + 1), kJson),
         false, State::Failed, 200, {}},
        {"header lines within their bound", withLength(tinyHeaders(HttpAnswerReader::HeaderLimit / 4), kJson), false,
         State::Complete, 200, kJson},
        {"gzip decoding past the limit", withLength("Content-Encoding: gzip\r\n", deflated(big, 31)), false,
         State::Failed, 200, {}, 64 * 1024},
        {"zstd decoding past the limit", withLength("Content-Encoding: zstd\r\n", zstd(big)), false, State::Failed,
         200, {}, 64 * 1024},
        {"br decoding past the limit", withLength("Content-Encoding: br\r\n", brotli(big)), false, State::Failed, 200,
         {}, 64 * 1024},
    };
    // Whole, in a few large pieces and byte by byte: the same outcome.
    for (const Row& row : rows) {
        for (const qsizetype piece : {qsizetype(0), qsizetype(1000), qsizetype(1)}) {
            const Outcome got = readAnswer(row.bytes, piece, row.close, row.limit);
            const std::string label = std::string(row.name) + ", pieces of " + std::to_string(piece);
            ASSERT_EQ(got.state, row.state) << label << ": " << got.error.toStdString();
            if (row.state == State::Complete) {
                EXPECT_EQ(got.status, row.status) << label;
                EXPECT_EQ(got.body, row.body) << label;
            } else if (row.state == State::Failed) {
                EXPECT_FALSE(got.error.isEmpty()) << label;
            }
        }
    }
}

TEST(UploadWire, AnswerHeadersAndErrorTexts)
{
    HttpAnswerReader reader;
    reader.feed("HTTP/1.1 413 Payload Too Large\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(reader.state(), State::Complete);
    EXPECT_EQ(reader.status(), 413);
    EXPECT_EQ(reader.reason(), "Payload Too Large");
    EXPECT_EQ(reader.header("SET-COOKIE"), "a=1, b=2");
    EXPECT_EQ(reader.header("Content-Type"), "");

    EXPECT_EQ(readAnswer(withLength("", kJson), 0, false, 16 * 1024 * 1024 - 1).state, State::Complete);
    EXPECT_EQ(readAnswer(withLength("", QByteArray(100, 'x')), 0, false, 64).error, "The answer is larger than 64 bytes");
    EXPECT_EQ(readAnswer("HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", 0, false, HttpAnswerReader::DefaultLimit)
                  .error,
              "The answer is larger than 16 MiB");
}

TEST(UploadWire, DecodersCoverWhatTheRequestOffers)
{
    for (const QByteArray& coding : ContentDecoder::acceptedEncodings().split(','))
        EXPECT_NE(ContentDecoder::forEncoding(coding), nullptr) << coding.constData();
    for (const char* other : {"", "identity", "compress", "gzip, br", "x-gzip"})
        EXPECT_EQ(ContentDecoder::forEncoding(other), nullptr) << other;
}

// ---- progress

TEST(UploadWire, ProgressKeepsQtsCadence)
{
    struct Step {
        qint64 sent, now;
        bool admitted;
    };
    const std::vector<Step> steps = {
        {10, 0, true},    // the first always
        {20, 50, false},  // within 100 ms of the last one out
        {30, 99, false},
        {40, 100, true},
        {50, 150, false},
        {100, 160, true}, // the last always
    };
    ProgressChoke choke;
    for (const Step& s : steps)
        EXPECT_EQ(choke.admit(s.sent, 100, s.now), s.admitted) << s.sent << " at " << s.now;
}

} // namespace
