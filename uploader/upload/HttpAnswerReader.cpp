#include "upload/HttpAnswerReader.h"

#include <limits>
#include <optional>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A Content-Length value: decimal digits only, no sign, no blanks inside.
std::optional<qint64> decimal(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A chunk size: hex digits, then perhaps ";extension" we pass over.
std::optional<qint64> chunkSize(const QByteArray& line)
{
    QByteArray digits = line;
    const qsizetype semicolon = digits.indexOf(';');
    if (semicolon >= 0)
        digits.truncate(semicolon);
    digits = digits.trimmed();
    if (digits.isEmpty() || digits.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (char c : digits) {
        int d;
        if (isDigit(c))
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + d;
    }
    return value;
}

// The last coding of a Transfer-Encoding list decides how the body ends.
bool endsChunked(const QByteArray& transferEncoding)
{
    const QList<QByteArray> codings = transferEncoding.split(',');
    return !codings.isEmpty() && codings.last().trimmed().toLower() == "chunked";
}

// "identity", or nothing said: the body is the bytes as they came.
bool identity(const QByteArray& contentEncoding)
{
    for (const QByteArray& coding : contentEncoding.split(',')) {
        const QByteArray name = coding.trimmed();
        if (!name.isEmpty() && name.compare("identity", Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

} // namespace

HttpAnswerReader::HttpAnswerReader(qint64 limit) : m_limit(limit) {}

QByteArray HttpAnswerReader::header(QByteArrayView name) const
{
    QByteArray value;
    bool found = false;
    for (const auto& [key, text] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            value += ", ";
        value += text;
        found = true;
    }
    return value;
}

HttpAnswerReader::State HttpAnswerReader::feed(QByteArrayView bytes)
{
    if (m_state != State::Reading || bytes.isEmpty())
        return m_state;
    // One read may carry the end of the answer and more: bytes past the
    // limit fail the answer only when it is not complete before them, as
    // when the same bytes come in several reads.
    const bool pastLimit = bytes.size() > m_limit - m_received;
    if (pastLimit)
        bytes = bytes.first(m_limit - m_received);
    m_received += bytes.size();
    // Taken bytes go from the front only now and then, so that a body of
    // many small reads is not moved again for each one.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_scanned -= m_pos;
        m_pos = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
    run();
    if (pastLimit && m_state == State::Reading)
        fail(limitText());
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::closed()
{
    if (m_state != State::Reading)
        return m_state;
    if (m_stage == Stage::UntilClose)
        complete();
    else
        fail(QStringLiteral("The connection closed before the answer was complete"));
    return m_state;
}

void HttpAnswerReader::run()
{
    QByteArray line;
    while (m_state == State::Reading) {
        const bool byLength = m_stage == Stage::Body || m_stage == Stage::ChunkData;
        if (byLength || m_stage == Stage::UntilClose) {
            if (m_pos == m_buffer.size())
                return;
            takeBody(byLength ? m_left : std::numeric_limits<qint64>::max());
            if (byLength && m_left == 0) {
                if (m_stage == Stage::Body)
                    complete();
                else
                    m_stage = Stage::ChunkEnd;
            }
            continue;
        }
        if (!takeLine(line))
            return;
        onLine(line);
    }
}

void HttpAnswerReader::onLine(const QByteArray& line)
{
    switch (m_stage) {
    case Stage::StatusLine:
        onStatusLine(line);
        break;
    case Stage::HeaderLines:
        onHeaderLine(line);
        break;
    case Stage::ChunkSize:
        onChunkSize(line);
        break;
    case Stage::ChunkEnd:
        if (!line.isEmpty())
            fail(QStringLiteral("A chunk of the answer does not end where its size says"));
        else
            m_stage = Stage::ChunkSize;
        break;
    case Stage::Trailer:
        // Trailer fields carry nothing we read; the blank line ends them.
        if (line.isEmpty())
            complete();
        break;
    case Stage::Body:
    case Stage::ChunkData:
    case Stage::UntilClose:
        break;
    }
}

bool HttpAnswerReader::takeLine(QByteArray& line)
{
    const qsizetype end = m_buffer.indexOf('\n', qMax(m_pos, m_scanned));
    if (end < 0) {
        m_scanned = m_buffer.size();
        return false;
    }
    // A bare LF ends a line too, as it does for most clients.
    qsizetype length = end - m_pos;
    if (length > 0 && m_buffer.at(end - 1) == '\r')
        --length;
    line = m_buffer.sliced(m_pos, length);
    m_pos = end + 1;
    m_scanned = m_pos;
    return true;
}

void HttpAnswerReader::onStatusLine(const QByteArray& line)
{
    // Blank lines before the status line are passed over.
    if (line.isEmpty())
        return;
    // "HTTP/1.1 200 OK": the version, a space, three digits, the reason.
    const bool shaped = line.size() >= 12 && line.startsWith("HTTP/") && isDigit(line[5]) && line[6] == '.'
                        && isDigit(line[7]) && line[8] == ' ' && isDigit(line[9]) && isDigit(line[10])
                        && isDigit(line[11]) && (line.size() == 12 || line[12] == ' ');
    if (!shaped || line[5] != '1') {
        fail(QStringLiteral("The server's answer is not HTTP/1: ") + QString::fromLatin1(line.left(40)));
        return;
    }
    m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    m_reason = line.mid(13);
    m_headers.clear();
    m_headerBytes = 0;
    m_stage = Stage::HeaderLines;
}

void HttpAnswerReader::onHeaderLine(const QByteArray& line)
{
    if (line.isEmpty()) {
        startBody();
        return;
    }
    m_headerBytes += line.size() + 1;
    if (m_headerBytes > kHeaderLimit) {
        fail(QStringLiteral("The answer's header lines are larger than %1 KiB").arg(kHeaderLimit / 1024));
        return;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !m_headers.isEmpty()) {
        // An old-style continuation of the previous header's value.
        m_headers.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return; // not a header; nothing to take from it
    m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

void HttpAnswerReader::startBody()
{
    if (m_status < 200) {
        // An interim answer (100 Continue and the like); the real one follows.
        m_status = 0;
        m_reason.clear();
        m_headers.clear();
        m_stage = Stage::StatusLine;
        return;
    }
    if (m_status == 204 || m_status == 304) {
        complete();
        return;
    }
    const QByteArray coding = header("content-encoding");
    if (!identity(coding)) {
        fail(QStringLiteral("The answer's body is in a coding that was not asked for (Content-Encoding: ")
             + QString::fromLatin1(coding.left(40)) + QStringLiteral(")"));
        return;
    }
    const QByteArray transferEncoding = header("transfer-encoding");
    if (!transferEncoding.isEmpty()) {
        // Transfer-Encoding wins over any Content-Length.
        m_stage = endsChunked(transferEncoding) ? Stage::ChunkSize : Stage::UntilClose;
        return;
    }
    std::optional<qint64> length;
    for (const auto& [name, value] : m_headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        // "12, 12" from a header repeated by a proxy is still one length.
        for (const QByteArray& item : value.split(',')) {
            const std::optional<qint64> n = decimal(item.trimmed());
            if (!n || (length && *length != *n)) {
                fail(QStringLiteral("The answer's Content-Length is not one number: ") + QString::fromLatin1(value));
                return;
            }
            length = n;
        }
    }
    if (!length) {
        m_stage = Stage::UntilClose;
        return;
    }
    expect(*length, Stage::Body);
    if (m_state == State::Reading && m_left == 0)
        complete();
}

void HttpAnswerReader::onChunkSize(const QByteArray& line)
{
    const std::optional<qint64> size = chunkSize(line);
    if (!size) {
        fail(QStringLiteral("The answer has a chunk size that is not a number: ") + QString::fromLatin1(line.left(40)));
        return;
    }
    if (*size == 0)
        m_stage = Stage::Trailer;
    else
        expect(*size, Stage::ChunkData);
}

void HttpAnswerReader::expect(qint64 length, Stage stage)
{
    // A declared size past the limit fails before a byte of it is kept.
    if (length > m_limit) {
        fail(limitText());
        return;
    }
    m_left = length;
    m_stage = stage;
}

void HttpAnswerReader::takeBody(qint64 most)
{
    const qsizetype take = qsizetype(qMin<qint64>(most, m_buffer.size() - m_pos));
    const QByteArrayView bytes = QByteArrayView(m_buffer).sliced(m_pos, take);
    m_pos += take;
    m_scanned = m_pos;
    m_left -= take;
    if (m_body.size() + bytes.size() > m_limit)
        fail(limitText());
    else
        m_body.append(bytes);
}

void HttpAnswerReader::complete()
{
    if (m_state != State::Reading)
        return;
    m_state = State::Complete;
    m_buffer.clear();
    m_pos = m_scanned = 0;
}

void HttpAnswerReader::fail(const QString& why)
{
    m_state = State::Failed;
    m_error = why;
    m_buffer.clear();
    m_pos = m_scanned = 0;
}

QString HttpAnswerReader::limitText() const
{
    const QString size = m_limit % kMiB == 0 ? QString::number(m_limit / kMiB) + QStringLiteral(" MiB")
                                            : QString::number(m_limit) + QStringLiteral(" bytes");
    return QStringLiteral("The answer is larger than ") + size;
}
