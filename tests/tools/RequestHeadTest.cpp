// The file server's request head: what it takes from the head text, what it
// refuses with which status, and that a head arriving in pieces is taken only
// once its blank line is there, the same as when it came whole.
#include "RequestHead.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// A complete head used by the first table row and by the byte-by-byte test. The query separates
// target from path, the quoted boundary holds both a semicolon and a space, so cutting the value
// at every semicolon would lose part of it, and the expectation is in mixed case.
const QByteArray kUpload = "POST /Upload/index?x=1 HTTP/1.1\r\n"
                          "Host: 127.0.0.1:8443\r\n"
                          "Content-Type: multipart/form-data; boundary=\"--b; 1\"\r\n"
                          "Content-Length: 1234\r\n"
                          "Expect: 100-Continue\r\n"
                          "\r\n";

} // namespace

TEST(RequestHead, TakesWhatTheHeadSays)
{
    struct Row {
        const char* what;
        QByteArray head;
        // path is target up to the question mark: for kUpload, /Upload/index against
        // /Upload/index?x=1. Without a query the two are equal.
        QByteArray method, path, target;
        qint64 contentLength;
        bool keepAlive, expectContinue;
        QByteArray boundary;
    };
    const Row rows[] = {
        {"an upload", kUpload, "POST", "/Upload/index", "/Upload/index?x=1", 1234, true, true, "--b; 1"},
        {"HTTP/1.1 closes only when asked", "GET /a HTTP/1.1\r\nConnection: Close\r\n\r\n", "GET", "/a", "/a", 0, false, false, ""},
        {"HTTP/1.0 keeps alive only when asked", "GET /a HTTP/1.0\r\n\r\n", "GET", "/a", "/a", 0, false, false, ""},
        {"HTTP/1.0 asking", "GET /a HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", "GET", "/a", "/a", 0, true, false, ""},
        {"bare LF line ends, spaces around values", "PUT /p HTTP/1.1\nContent-Length:  7 \n\r\n\r\n", "PUT", "/p", "/p", 7, true, false, ""},
        {"lines without a name are passed over", "GET / HTTP/1.1\r\n: x\r\nnonsense\r\nA: b\r\n\r\n", "GET", "/", "/", 0, true, false, ""},
        {"an unreadable length counts as none", "POST / HTTP/1.1\r\nContent-Length: lots\r\n\r\n", "POST", "/", "/", 0, true, false, ""},
        {"identity coding is no coding", "POST / HTTP/1.1\r\nTransfer-Encoding: Identity\r\n\r\n", "POST", "/", "/", 0, true, false, ""},
        {"a boundary only for a form", "POST / HTTP/1.1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", "POST", "/", "/", 0, true, false, ""},
        {"a form without a boundary", "POST / HTTP/1.1\r\nContent-Type: Multipart/Form-Data\r\n\r\n", "POST", "/", "/", 0, true, false, ""},
        {"other expectations", "POST / HTTP/1.1\r\nExpect: 200-ok\r\n\r\n", "POST", "/", "/", 0, true, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An ASSERT ends this row only.
        [&] {
            // Bytes after the blank line must not disturb the result. The joined bytes are a
            // temporary that is gone after this statement, so the record read below cannot consist
            // of views into them.
            const HeadResult result = parseRequestHead(row.head + "next request");
            const auto* head = std::get_if<RequestHead>(&result);
            ASSERT_NE(head, nullptr);
            EXPECT_EQ(head->method, row.method);
            EXPECT_EQ(head->path, row.path);
            EXPECT_EQ(head->target, row.target);
            EXPECT_EQ(head->contentLength, row.contentLength);
            EXPECT_EQ(head->keepAlive, row.keepAlive);
            EXPECT_EQ(head->expectContinue, row.expectContinue);
            EXPECT_EQ(head->boundary, row.boundary);
            // size counts the head with its blank line and nothing behind it. The plain HTTP/1.0
            // row passes in 31 bytes, 19 of head and 12 of "next request", and must report 19.
            EXPECT_EQ(head->size, row.head.size());
        }();
    }
}

TEST(RequestHead, HeadersAreRecordedByLowerCaseName)
{
    // The two spellings of X-One fall on one key and the later value replaces the earlier, so "A
    // b" is gone. QJsonObject keeps its keys sorted, which is why user-agent comes first in the
    // text although it arrived last.
    const HeadResult result = parseRequestHead("GET / HTTP/1.1\r\nX-One: A b\r\nx-one: last\r\nUser-Agent: t/1\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<RequestHead>(result));
    EXPECT_EQ(QJsonDocument(std::get<RequestHead>(result).headers).toJson(QJsonDocument::Compact),
        R"({"user-agent":"t/1","x-one":"last"})");
}

TEST(RequestHead, Refusals)
{
    struct Row {
        const char* what;
        QByteArray head;
        int status;
        QByteArray why;
    };
    // Each row must be refused outright, not answered with HeadIncomplete. The chunked row carries
    // a Content-Length as well, and that does not rescue it. The last row has no blank line and is
    // 19 bytes over kMaxRequestHead, the length of its request line and "X: ".
    const Row rows[] = {
        {"two words", "GET /\r\n\r\n", 400, "bad request line"},
        {"four words", "GET / x HTTP/1.1\r\n\r\n", 400, "bad request line"},
        {"not HTTP/1", "GET / HTTP/2\r\n\r\n", 400, "bad request line"},
        {"an empty head", "\r\n\r\n", 400, "bad request line"},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 411,
            "only bodies with a Content-Length are taken"},
        {"no blank line within 64 KiB", "GET / HTTP/1.1\r\nX: " + QByteArray(kMaxRequestHead, 'a'), 431,
            "request head longer than 64 KiB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An ASSERT ends this row only.
        [&] {
            const HeadResult result = parseRequestHead(row.head);
            // Null for a taken head and for an incomplete one alike, so a parser that went on
            // waiting would fail here too.
            const auto* refusal = std::get_if<HeadRefusal>(&result);
            ASSERT_NE(refusal, nullptr);
            EXPECT_EQ(refusal->status, row.status);
            EXPECT_EQ(refusal->why, row.why);
        }();
    }
}

TEST(RequestHead, LongHeadThatEndsIsTaken)
{
    // This head is 23 bytes longer than kMaxRequestHead: 19 before the filler and 4 after it. It
    // is still taken, because the limit ends the waiting for a blank line and does not cap a head
    // whose blank line is there.
    const QByteArray head = "GET / HTTP/1.1\r\nX: " + QByteArray(kMaxRequestHead, 'a') + "\r\n\r\n";
    EXPECT_TRUE(std::holds_alternative<RequestHead>(parseRequestHead(head)));
    // Exactly kMaxRequestHead bytes without a blank line still wait. Together with the 431 row
    // this places the refusal above the limit, not at it.
    EXPECT_TRUE(std::holds_alternative<HeadIncomplete>(parseRequestHead(QByteArrayView(head).first(kMaxRequestHead))));
}

TEST(RequestHead, ArrivingByteByByteIsTakenOnlyWhenWhole)
{
    // Every cut short of the blank line, including one inside "\r\n\r\n",
    // waits for more; the whole head gives the same record as in one piece.
    for (qsizetype cut = 0; cut < kUpload.size(); ++cut) {
        // The cuts start at 0, so empty input counts as incomplete, and stop one byte short of the
        // end, where only the last LF is missing.
        SCOPED_TRACE(cut);
        EXPECT_TRUE(std::holds_alternative<HeadIncomplete>(parseRequestHead(QByteArrayView(kUpload).first(cut))));
    }
    const HeadResult whole = parseRequestHead(kUpload);
    // Eight bytes of body follow the head here. They must change neither the headers nor size,
    // which is the offset where the body starts.
    const HeadResult withBody = parseRequestHead(kUpload + "--b; 1\r\n");
    ASSERT_TRUE(std::holds_alternative<RequestHead>(whole));
    ASSERT_TRUE(std::holds_alternative<RequestHead>(withBody));
    EXPECT_EQ(std::get<RequestHead>(whole).headers, std::get<RequestHead>(withBody).headers);
    EXPECT_EQ(std::get<RequestHead>(withBody).size, kUpload.size());
}
