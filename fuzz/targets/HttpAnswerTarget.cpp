#include "FuzzSupport.h"

#include "upload/HttpAnswerReader.h"

#include <algorithm>
#include <optional>

namespace tolvo::fuzz {

namespace {

using State = HttpAnswerReader::State;

// The first bytes of an input steer the reader; the rest is the answer.
//   flags & 3: how the second reading cuts it: 0 pieces of a + 1 bytes,
//              1 byte by byte, 2 pieces of a, b, c bytes in turn (0: an
//              empty feed), 3 two pieces cut at (a << 8 | b)
//   flags & 4: the connection closes after the last byte
//   flags & 8: a limit of 1 KiB instead of the default, so that every bound
//              is within reach of a short input
constexpr std::size_t kSteering = 4;
constexpr qint64 kSmallLimit = 1024;

// All a caller can see of a reader.
struct Seen {
    State state;
    int status;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString error;

    bool operator==(const Seen&) const = default;
};

Seen seen(const HttpAnswerReader& reader)
{
    return {reader.state(), reader.status(), reader.reason(), reader.headers(), reader.body(), reader.error()};
}

std::string described(const Seen& s)
{
    static const char* const kNames[] = {"Reading", "Complete", "Failed"};
    std::string out = kNames[int(s.state)];
    out += " status " + std::to_string(s.status) + " headers " + std::to_string(s.headers.size()) + " body "
           + std::to_string(s.body.size()) + " " + shown(QString::fromLatin1(s.body.left(60)));
    if (!s.error.isEmpty())
        out += " error " + shown(s.error);
    return out;
}

// Fed to a reader that has ended: a well-formed answer it must not read.
const QByteArray kAnotherAnswer = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");

// Reads the answer in pieces of the given sizes in turn, and on past its
// end; checks what needs no second reading to compare with.
Seen readInPieces(QByteArrayView answer, const QList<qsizetype>& pieces, bool close, qint64 limit,
                  const std::string& how)
{
    HttpAnswerReader reader(limit);
    std::optional<Seen> ended;
    const auto feed = [&](QByteArrayView bytes) {
        const State state = reader.feed(bytes);
        TOLVO_FUZZ_CHECK(state == reader.state(), how);
        if (state != State::Reading && !ended)
            ended = seen(reader);
    };
    qsizetype at = 0;
    for (qsizetype i = 0; at < answer.size(); ++i) {
        const qsizetype n = std::min(pieces[i % pieces.size()], answer.size() - at);
        feed(answer.sliced(at, n));
        at += n;
    }
    if (close) {
        TOLVO_FUZZ_CHECK(reader.closed() == reader.state(), how);
        TOLVO_FUZZ_CHECK(reader.state() != State::Reading, how);
        if (!ended)
            ended = seen(reader);
    }
    const Seen got = seen(reader);
    if (ended) {
        // An ended reader takes nothing more from the connection.
        feed(kAnotherAnswer);
        reader.closed();
        TOLVO_FUZZ_CHECK(seen(reader) == *ended, how + ": " + described(*ended) + " became " + described(seen(reader)));
    }

    TOLVO_FUZZ_CHECK(got.body.size() <= limit, how + ": " + described(got));
    TOLVO_FUZZ_CHECK(got.error.isEmpty() == (got.state != State::Failed), how + ": " + described(got));
    if (got.state == State::Complete) {
        // 1xx answers are interim; the reader passes over them.
        TOLVO_FUZZ_CHECK(got.status >= 200 && got.status <= 999, how + ": " + described(got));
        if (got.status == 204 || got.status == 304)
            TOLVO_FUZZ_CHECK(got.body.isEmpty(), how + ": " + described(got));
    }
    return got;
}

} // namespace

// An answer from the server read twice: whole, and cut as the steering bytes
// say. The reader is incremental, so the cut must not change what it makes
// of the bytes.
void httpAnswer(const std::uint8_t* data, std::size_t size)
{
    if (size < kSteering)
        return;
    const std::uint8_t flags = data[0], a = data[1], b = data[2], c = data[3];
    const QByteArrayView answer(reinterpret_cast<const char*>(data) + kSteering, qsizetype(size - kSteering));
    const bool close = flags & 4;
    const qint64 limit = flags & 8 ? kSmallLimit : HttpAnswerReader::kDefaultLimit;

    QList<qsizetype> pieces;
    std::string how;
    switch (flags & 3) {
    case 0:
        pieces = {qsizetype(a) + 1};
        how = "pieces of " + std::to_string(a + 1);
        break;
    case 1:
        pieces = {1};
        how = "byte by byte";
        break;
    case 2:
        pieces = {a, b, c};
        if (a + b + c == 0)
            pieces = {1};
        how = "pieces of " + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c);
        break;
    default:
        // At 0 the first feed is empty, which must change nothing either.
        pieces = {(qsizetype(a) << 8 | b) % (answer.size() + 1), answer.size()};
        how = "cut at " + std::to_string(pieces[0]);
        break;
    }
    const std::string also = std::string(close ? ", then closed" : "") + (flags & 8 ? ", limit 1 KiB" : "");

    const Seen whole = readInPieces(answer, {std::max<qsizetype>(answer.size(), 1)}, close, limit, "whole" + also);
    const Seen cut = readInPieces(answer, pieces, close, limit, how + also);

    const std::string row = how + also + ": whole " + described(whole) + ", cut " + described(cut);
    TOLVO_FUZZ_CHECK(cut.state == whole.state, row);
    // A failed answer shows its caller nothing but the error; what it had
    // read by then depends on how far it came.
    if (whole.state == State::Failed) {
        TOLVO_FUZZ_CHECK(cut.error == whole.error, row);
        return;
    }
    TOLVO_FUZZ_CHECK(cut.status == whole.status && cut.reason == whole.reason && cut.headers == whole.headers, row);
    // The body is the bytes as they came, so an answer still being read has
    // all of its body that arrived, however it was cut.
    TOLVO_FUZZ_CHECK(cut.body == whole.body, row);
}

} // namespace tolvo::fuzz
