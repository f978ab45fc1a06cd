/*
 * Cuts a multipart body into parts with a state machine over a buffer of bytes not yet used.
 * feed() appends a piece and run() goes as far as the bytes allow: delimiter, headers, body, then
 * the next delimiter. For a part read whole the handlers are called in the order begin, data (any
 * number of times, perhaps none), end. What cannot be decided yet waits in m_pending for the next
 * piece, and a failure is final.
 */
#include "MultipartReader.h"

#include "FormFields.h"

namespace {
// Part headers are a few short lines; anything longer is not a form.
constexpr qsizetype kMaxHeaderBlock = 16 * 1024;
}

MultipartReader::MultipartReader(const QByteArray& boundary, Handlers handlers)
    : m_delimiter("\r\n--" + boundary), m_handlers(std::move(handlers))
{
    // The first delimiter may open the body without a CRLF before it; a CRLF
    // put in front lets one search find every delimiter.
    m_pending = "\r\n";
    // An empty boundary would make every line that starts with two dashes a delimiter; 70
    // characters is the limit of RFC 2046.
    if (boundary.isEmpty() || boundary.size() > 70)
        fail(QStringLiteral("boundary missing or longer than 70 characters"));
}

bool MultipartReader::feed(QByteArrayView piece)
{
    if (m_state == State::Failed)
        return false;
    // Bytes after the closing delimiter are ignored, not an error.
    if (m_state == State::Epilogue)
        return true;
    m_pending.append(piece.data(), piece.size());
    run();
    return m_state != State::Failed;
}

void MultipartReader::run()
{
    // Only pos moves inside the loop; the buffer is trimmed once after it, so the views handed to
    // the handlers stay valid during the call.
    qsizetype pos = 0;
    for (;;) {
        const QByteArrayView rest = QByteArrayView(m_pending).sliced(pos);
        if (m_state == State::Preamble || m_state == State::Body) {
            const qsizetype at = rest.indexOf(m_delimiter);
            // Without a whole delimiter, everything but a possible delimiter
            // start can go.
            const qsizetype safe = at >= 0 ? at : qMax<qsizetype>(0, rest.size() - (m_delimiter.size() - 1));
            // With boundary "abc" the delimiter is 7 bytes: 20 bytes without a match give 14 safe
            // ones, and the last 6 stay. In the preamble the same bytes are skipped unreported.
            if (m_state == State::Body && safe > 0 && m_handlers.data)
                m_handlers.data(rest.first(safe));
            if (at < 0) {
                pos += safe;
                break;
            }
            if (m_state == State::Body && m_handlers.end)
                m_handlers.end();
            pos += at + m_delimiter.size();
            m_state = State::AfterDelimiter;
        } else if (m_state == State::AfterDelimiter) {
            // RFC 2046 allows transport padding (blanks) after a delimiter.
            qsizetype i = 0;
            while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
                ++i;
            // Two bytes are needed to tell "--" from CRLF. pos has not moved, so the blanks are
            // read again with the next piece.
            if (rest.size() - i < 2)
                break;
            if (rest.sliced(i, 2) == "--") {
                m_state = State::Epilogue;
                m_pending.clear();
                return;
            }
            if (rest.sliced(i, 2) != "\r\n") {
                fail(QStringLiteral("delimiter not followed by CRLF or \"--\""));
                return;
            }
            pos += i + 2;
            m_state = State::Headers;
        } else if (m_state == State::Headers) {
            // A part without headers starts with its empty line at once.
            const qsizetype end = rest.startsWith("\r\n") ? 0 : rest.indexOf("\r\n\r\n");
            if (end < 0) {
                if (rest.size() > kMaxHeaderBlock)
                    fail(QStringLiteral("part headers longer than 16 KiB"));
                break;
            }
            if (!readHeaders(rest.first(end)))
                return;
            // A part without headers uses up just its CRLF, any other the four bytes that end its
            // block.
            pos += end + (end == 0 ? 2 : 4);
            m_state = State::Body;
        } else {
            break;
        }
    }
    // The unused tail becomes the start of the next round. After fail() the buffer is already
    // empty and nothing is removed.
    m_pending.remove(0, pos);
}

bool MultipartReader::readHeaders(QByteArrayView block)
{
    Part part;
    bool disposition = false;
    for (const QByteArray& line : block.toByteArray().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const qsizetype colon = trimmed.indexOf(':');
        if (colon <= 0) {
            fail(QStringLiteral("part header without a name: ") + QString::fromUtf8(trimmed));
            return false;
        }
        const QByteArray name = trimmed.left(colon).trimmed().toLower();
        const QByteArray value = trimmed.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            disposition = true;
            part.name = headerParameter(value, "name");
            part.fileName = headerParameter(value, "filename");
            // Tests for the parameter, not its value: filename="" still marks a file part.
            part.hasFileName = value.contains("filename=");
        } else if (name == "content-type") {
            part.contentType = value;
        }
    }
    if (!disposition) {
        fail(QStringLiteral("part without Content-Disposition"));
        return false;
    }
    if (m_handlers.begin)
        m_handlers.begin(part);
    return true;
}

// Empties the buffer that the views in run() and readHeaders() point into, so they must not be
// read after this call.
void MultipartReader::fail(const QString& why)
{
    m_state = State::Failed;
    m_error = why;
    m_pending.clear();
}
