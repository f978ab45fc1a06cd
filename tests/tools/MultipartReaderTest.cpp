// The simulator's multipart reader: whatever the slicing of the body, the
// same parts come out, and a delimiter split across pieces is still found.
#include "MultipartReader.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

// The Part callback fills the names and the flag while data stays empty; the data callback then
// appends to it piece by piece. hasFileName tells a part without a file name from one whose file
// name is empty.
struct SeenPart {
    QByteArray name, fileName, contentType, data;
    bool hasFileName = false;
};

struct Outcome {
    QList<SeenPart> parts;
    bool complete = false;
    bool failed = false;
};

Outcome readInPieces(const QByteArray& boundary, const QByteArray& body, qsizetype pieceSize)
{
    Outcome out;
    // The callbacks write into out by reference. The data callback uses parts.last(), so a part
    // has to be announced before its first bytes arrive.
    MultipartReader reader(boundary, {
        [&](const MultipartReader::Part& p) {
            out.parts.append({p.name, p.fileName, p.contentType, {}, p.hasFileName});
        },
        [&](QByteArrayView data) { out.parts.last().data.append(data.data(), data.size()); },
        [] {},
    });
    // The last piece may be shorter: 16 bytes in pieces of 7 are fed as 7, 7 and 2. pieceSize must
    // be above zero or the loop would not advance.
    for (qsizetype at = 0; at < body.size(); at += pieceSize)
        reader.feed(QByteArrayView(body).sliced(at, qMin(pieceSize, body.size() - at)));
    out.complete = reader.isComplete();
    out.failed = reader.hasFailed();
    return out;
}

const QByteArray kBoundary = "----b0undary";

QByteArray wellFormed()
{
    // A delimiter is two dashes plus kBoundary, hence six dashes here. The CRLF before a delimiter
    // belongs to it, so the file's content ends with two of the three CRLFs in front of the
    // closing one.
    return "preamble to ignore\r\n"
           "------b0undary\r\n"
           "Content-Disposition: form-data; name=\"name\"\r\n\r\n"
           "报告 a&b=c\r\n"
           "------b0undary\r\n"
           "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
           "\r\n"
           "------b0undary  \r\n" // transport padding
           "Content-Disposition: form-data; name=\"file\"; filename=\"a;b \\\"c\\\".pdf\"\r\n"
           "Content-Type: application/pdf\r\n\r\n"
           "%PDF\r\n------b0undar\r\n--not-it\r\n\r\n"
           "\r\n------b0undary--\r\n"
           "epilogue";
}

} // namespace

TEST(MultipartReader, SamePartsWhateverThePieceSize)
{
    // CRLF, six dashes and "b0undary" make 16 bytes, so 15 and 16 sit right at the delimiter's
    // length, 1 splits it everywhere and 4096 takes the body whole.
    for (qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(15), qsizetype(16), qsizetype(4096)}) {
        SCOPED_TRACE(piece);
        const Outcome out = readInPieces(kBoundary, wellFormed(), piece);
        ASSERT_TRUE(out.complete);
        ASSERT_EQ(out.parts.size(), 3);
        EXPECT_EQ(out.parts[0].name, "name");
        EXPECT_EQ(out.parts[0].data, "报告 a&b=c");
        EXPECT_FALSE(out.parts[0].hasFileName);
        EXPECT_EQ(out.parts[1].name, "empty");
        EXPECT_EQ(out.parts[1].data, "");
        EXPECT_EQ(out.parts[2].name, "file");
        EXPECT_EQ(out.parts[2].fileName, "a;b \"c\".pdf");
        EXPECT_TRUE(out.parts[2].hasFileName);
        EXPECT_EQ(out.parts[2].contentType, "application/pdf");
        // Near-misses of the delimiter are content.
        EXPECT_EQ(out.parts[2].data, "%PDF\r\n------b0undar\r\n--not-it\r\n\r\n");
    }
}

TEST(MultipartReader, MalformedBodies)
{
    struct Row {
        const char* what;
        QByteArray body;
        bool complete;
        bool failed;
    };
    const Row rows[] = {
        // a cut upload: the closing delimiter never comes
        {"cut in the file", "------b0undary\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nabc", false, false},
        {"no delimiter at all", "just some bytes", false, false},
        {"delimiter run on", "------b0undaryXX\r\n", false, true},
        {"part without disposition", "------b0undary\r\nContent-Type: text/plain\r\n\r\nx\r\n------b0undary--", false, true},
        {"header line without a colon", "------b0undary\r\nnonsense\r\n\r\nx\r\n------b0undary--", false, true},
        {"no parts is still complete", "------b0undary--\r\n", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // 1000 exceeds the length of every body in the table, so that run feeds it in a single
        // call.
        for (qsizetype piece : {qsizetype(1), qsizetype(1000)}) {
            const Outcome out = readInPieces(kBoundary, row.body, piece);
            EXPECT_EQ(out.complete, row.complete);
            EXPECT_EQ(out.failed, row.failed);
        }
    }
}

TEST(MultipartReader, RefusesUnusableBoundaries)
{
    EXPECT_TRUE(readInPieces("", "--\r\n", 1).failed);
    // A MIME boundary may have at most 70 characters; this one has 71. The body "x" holds no
    // delimiter, so the failure has to come from the boundary itself.
    EXPECT_TRUE(readInPieces(QByteArray(71, 'b'), "x", 1).failed);
}
