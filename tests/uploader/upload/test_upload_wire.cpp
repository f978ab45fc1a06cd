// The upload's pure pieces: the request bytes, the answer reader and the
// progress cadence.

#include "UploadTestSupport.h"
#include "support/QtPrinters.h"
#include "upload/HttpAnswerReader.h"
#include "upload/MultipartRequest.h"
#include "upload/ProgressChoke.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using State = HttpAnswerReader::State;
using UploadTestSupport::values;

// ---- the request

TEST(UploadWire, BodyFramesFieldsThenTheFile)
{
    // The 5 is the file's length only; its bytes are not passed in. The quotes and line breaks in
    // the field name and file name are there because, written raw, they would end the quoted
    // parameter or start a new header line.
    const MultipartRequest::Body body = MultipartRequest::body(
        "B", {{"name", QString::fromUtf8("报告 1&2")}, {"a\"b\r\nc", "v"}}, QString::fromUtf8("报告\"x\".pdf"),
        "application/pdf", 5);
    // Names are percent-escaped, so a"b, CR, LF, c becomes a%22b%0D%0Ac, while the field's value
    // goes out as plain UTF-8 with its space and & untouched.
    EXPECT_EQ(body.beforeFile, QByteArray("--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n")
                                   + QString::fromUtf8("报告 1&2").toUtf8()
                                   + "\r\n--B\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n\r\nv\r\n"
                                     "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
                                   + QString::fromUtf8("报告%22x%22.pdf").toUtf8()
                                   + "\"\r\nContent-Type: application/pdf\r\n\r\n");
    // The first line break belongs to the delimiter, not to the file, so it must follow the last
    // file byte directly. The two dashes after the boundary close the form.
    EXPECT_EQ(body.afterFile, "\r\n--B--\r\n");
    // This is the number to announce as Content-Length: the framing before the file, the 5 file
    // bytes and the 9 bytes after it. One byte off and the server would wait for more or cut the
    // form short.
    EXPECT_EQ(body.length(), body.beforeFile.size() + 5 + body.afterFile.size());

    // sizes past 32 bits stay whole
    EXPECT_EQ(MultipartRequest::body("B", {}, "big.pdf", "application/pdf", 4831838208LL).length(),
              4831838208LL + MultipartRequest::body("B", {}, "big.pdf", "application/pdf", 0).length());
}

// What a server needs of the head, whatever else a client adds: the request
// line, one Host, the form's type with its boundary, the body's length, and
// an answer in no coding on a connection that ends with it.
TEST(UploadWire, HeadSaysWhatTheServerNeeds)
{
    const QByteArray head =
        MultipartRequest::head(QUrl("https://files.example:8443/Upload/index?x=1"), "B", 4831838208LL, "zh_CN");
    // The blank line ends the head; without it the server would read the form's first bytes as
    // more headers.
    ASSERT_TRUE(head.endsWith("\r\n\r\n"));
    const std::optional<UploadTestSupport::Request> request = UploadTestSupport::parseRequest(head);
    ASSERT_TRUE(request) << head.constData();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/Upload/index?x=1");
    EXPECT_EQ(request->version, "HTTP/1.1");
    EXPECT_TRUE(request->body.isEmpty());
    // The boundary is quoted because a generated one may hold a slash, which an unquoted parameter
    // value does not allow. Asking for identity matches the answer reader, which refuses a body in
    // another coding.
    const std::pair<QByteArray, QByteArray> needed[] = {
        {"host", "files.example:8443"},
        {"content-type", "multipart/form-data; boundary=\"B\""},
        {"content-length", "4831838208"},
        {"accept-encoding", "identity"},
        {"connection", "close"},
        {"accept-language", "zh-CN,en,*"},
    };
    // Comparing with a list of exactly one value also catches a header sent twice, which a plain
    // lookup could hide.
    for (const auto& [name, value] : needed)
        EXPECT_EQ(values(request->headers, name), QList<QByteArray>{value}) << name.constData();
    // The length is known beforehand, so Content-Length alone frames the body; a Transfer-Encoding
    // beside it would override it.
    EXPECT_TRUE(values(request->headers, "transfer-encoding").isEmpty());
}

TEST(UploadWire, HeadPieces)
{
    struct Row {
        const char* url;
        const char* target;
        const char* host;
    };
    // The user info and the fragment never reach the wire, dot segments are resolved and an empty
    // path becomes a slash. Encoding happens once: the space turns into %20, but %E4%B8%AD stays
    // as it is. A host outside ASCII goes out as Punycode, and an IPv6 host keeps its brackets.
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

    // English is added as a second choice unless the locale is English already, so de_DE gives
    // de-DE,en,* but en_GB gives en-GB,*. The C locale names no language and falls back to en.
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
    // The fixed prefix is 15 characters, which with the 32 random ones makes 47, within the 70
    // that MIME allows a boundary.
    EXPECT_TRUE(QRegularExpression("^boundary_\\.oOo\\._[A-Za-z0-9+/]{32}$").match(QString::fromLatin1(a)).hasMatch())
        << a.constData();
    EXPECT_NE(a, b);
}

// ---- the answer

QByteArray chunked(const QByteArray& body, qsizetype piece)
{
    QByteArray out;
    // The piece must be above zero or the loop would not advance. The last slice may be shorter:
    // 28 bytes in pieces of 5 give five full chunks and one of 3.
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray slice = body.mid(at, piece);
        // Chunk sizes are hexadecimal, so 28 bytes in one chunk are announced as 1c. The extension
        // after the semicolon must be skipped by the reader.
        out += QByteArray::number(slice.size(), 16) + ";ext=1\r\n" + slice + "\r\n";
    }
    // The zero chunk ends the body but not the answer: the trailer line and a blank line still
    // follow, and the reader has to pass over them.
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

// The headers passed in must be whole lines with their own line ends, as Content-Length is
// appended straight after them. The length counts bytes, not characters.
QByteArray withLength(const QByteArray& headers, const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// 28 bytes, three of them a single character. Chunks of 5 cut through that character, so a reader
// that decoded text piece by piece would spoil it.
const QByteArray kJson = R"({"FileId":"f-1","msg":"好"})";

// Holds copies of the results, because the reader itself is gone once readAnswer returns.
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
    // Feeding stops as soon as the reader completes or fails. Bytes beyond the answer therefore
    // reach it only when they share a piece with the answer's end.
    for (qsizetype at = 0; at < bytes.size() && reader.state() == State::Reading; at += step)
        reader.feed(QByteArrayView(bytes).sliced(at, qMin(step, bytes.size() - at)));
    // Also called after a failure, as in the row that runs over the limit until close; closing
    // must not turn that into a complete answer.
    if (close)
        reader.closed();
    return {reader.state(), reader.status(), reader.body(), reader.error()};
}

TEST(UploadWire, AnswersOfEveryFraming)
{
    // 307228 bytes: well under the default limit, yet far over the 64 KiB that some rows below
    // set.
    const QByteArray big = QByteArray(300 * 1024, 'x') + kJson; // many reads' worth
    struct Row {
        const char* name;
        QByteArray bytes;
        // False in most framings on purpose: the reader must see the end from the length or the
        // last chunk, without waiting for the connection to close.
        bool close;
        State state;
        int status;
        QByteArray body;     // when complete
        qint64 limit = HttpAnswerReader::kDefaultLimit;
    };
    // The rows show which framing rule wins. A 204 ends with its head, and chunked beats
    // Content-Length, so the stated 3 is ignored and all 28 bytes come back. Equal lengths count
    // as one, but 2 and then 3 fails. A close completes only an answer with neither length nor
    // chunks; elsewhere it means the answer was cut.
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
        {"identity said", withLength("Content-Encoding: Identity\r\n", big), false, State::Complete, 200, big},
        {"identity said twice, chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: identity, identity\r\n"
                                          "Transfer-Encoding: chunked\r\n\r\n" + chunked(kJson, 5),
         false, State::Complete, 200, kJson},
        {"a coding on an answer without a body", "HTTP/1.1 204 No Content\r\nContent-Encoding: gzip\r\n\r\n", false,
         State::Complete, 204, {}},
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
        {"a coding not asked for", withLength("Content-Encoding: gzip\r\n", QByteArray::fromHex("1f8b0800")), false,
         State::Failed, 200, {}},
        {"a coding not asked for, until close", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + kJson, true,
         State::Failed, 200, {}},
        {"a coding in a list", withLength("Content-Encoding: identity, zstd\r\n", kJson), false, State::Failed, 200, {}},

        {"length over the limit", withLength("", kJson), false, State::Failed, 200, {}, 10},
        {"chunks over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(big, 4096), false,
         State::Failed, 200, {}, 64 * 1024},
        {"until close over the limit", "HTTP/1.1 200 OK\r\n\r\n" + big, true, State::Failed, 200, {}, 64 * 1024},
        {"head over the limit", "HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'h'), false, State::Failed, 200, {},
         64 * 1024},
        // Each header is kept apart: tiny lines must not fill the memory
        // the way the answer limit alone would let them.
        {"header lines past their own bound", withLength(tinyHeaders(HttpAnswerReader::kHeaderLimit / 3 + 1), kJson),
         false, State::Failed, 200, {}},
        {"header lines within their bound", withLength(tinyHeaders(HttpAnswerReader::kHeaderLimit / 4), kJson), false,
         State::Complete, 200, kJson},
    };
    // Whole, in a few large pieces and byte by byte: the same outcome.
    for (const Row& row : rows) {
        // Small pieces split status lines, chunk sizes and line ends between two feeds. One whole
        // piece does the reverse: in the row at the limit, 83 bytes arrive in a single feed though
        // the limit is 67, and the 16 surplus bytes must not count.
        for (const qsizetype piece : {qsizetype(0), qsizetype(1000), qsizetype(1)}) {
            const Outcome got = readAnswer(row.bytes, piece, row.close, row.limit);
            const std::string label = std::string(row.name) + ", pieces of " + std::to_string(piece);
            ASSERT_EQ(got.state, row.state) << label << ": " << got.error.toStdString();
            // Status and body are compared for complete answers only. A failed one must carry an
            // error text, and one still reading is checked by its state alone.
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
    // A length of 0 completes the answer at the blank line, with no body byte and no close.
    reader.feed("HTTP/1.1 413 Payload Too Large\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(reader.state(), State::Complete);
    EXPECT_EQ(reader.status(), 413);
    EXPECT_EQ(reader.reason(), "Payload Too Large");
    // Repeated headers are joined in order of arrival, and the lookup ignores case both in the
    // answer and in the name asked for.
    EXPECT_EQ(reader.header("SET-COOKIE"), "a=1, b=2");
    // An absent header gives an empty value, not a failure.
    EXPECT_EQ(reader.header("Content-Type"), "");

    EXPECT_EQ(readAnswer(withLength("", kJson), 0, false, 16 * 1024 * 1024 - 1).state, State::Complete);
    EXPECT_EQ(readAnswer(withLength("", QByteArray(100, 'x')), 0, false, 64).error, "The answer is larger than 64 bytes");
    // Only the head is fed, so the announced length alone is enough to refuse. The text gives this
    // limit in MiB, whereas the limit of 64 above is given in bytes.
    EXPECT_EQ(readAnswer("HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", 0, false, HttpAnswerReader::kDefaultLimit)
                  .error,
              "The answer is larger than 16 MiB");
    EXPECT_EQ(readAnswer(withLength("Content-Encoding: gzip\r\n", kJson), 0, false, HttpAnswerReader::kDefaultLimit)
                  .error,
              "The answer's body is in a coding that was not asked for (Content-Encoding: gzip)");
}

// ---- progress

TEST(UploadWire, ProgressKeepsQtsCadence)
{
    // The time is passed in, in milliseconds, so the cadence can be checked without waiting on a
    // real clock.
    struct Step {
        qint64 sent, now;
        bool admitted;
    };
    // The gap runs from the last report let through, not the last one offered: 99 is refused, 100
    // passes, and then 150 is only 50 ms on. At 160 the gap is still just 60 ms, but all 100 bytes
    // are sent, so it goes out.
    const std::vector<Step> steps = {
        {10, 0, true},    // the first always
        {20, 50, false},  // within 100 ms of the last one out
        {30, 99, false},
        {40, 100, true},
        {50, 150, false},
        {100, 160, true}, // the last always
    };
    // One object serves all the steps, since each decision depends on when the last report was let
    // through.
    ProgressChoke choke;
    for (const Step& s : steps)
        EXPECT_EQ(choke.admit(s.sent, 100, s.now), s.admitted) << s.sent << " at " << s.now;
}

} // namespace
