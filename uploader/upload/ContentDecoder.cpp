#include "upload/ContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <limits>

namespace {

// Output is produced in pieces of this size and appended, so a small answer
// never costs more than one such buffer.
constexpr size_t OutPiece = 64 * 1024;

// How much of a deflate body is kept until it shows what it is: a server
// that sends raw deflate (no zlib header) is told apart from a zlib one in
// its first bytes, and is then decoded again from the start as raw deflate.
constexpr qsizetype KeptForRawRetry = 64 * 1024;

// A zstd frame may ask for a window of up to 2 GiB; an answer we accept is
// never larger than 16 MiB, so no frame needs more than that.
constexpr int ZstdWindowLogMax = 24;

} // namespace

class ContentDecoder::Engine {
public:
    virtual ~Engine() = default;
    // Appends the decoded bytes of input to out, at most limit in all.
    virtual Outcome decode(QByteArrayView input, QByteArray& out, qint64 limit, QString& error) = 0;
    virtual bool isComplete() const = 0;

protected:
    static bool append(QByteArray& out, const char* data, size_t size, qint64 limit)
    {
        if (qint64(size) > limit - out.size())
            return false;
        out.append(data, qsizetype(size));
        return true;
    }
};

namespace {

using Outcome = ContentDecoder::Outcome;

// gzip and deflate: zlib with automatic header detection, as Qt's network
// manager read them; a deflate body without a zlib header is read as raw
// deflate, which some servers send.
class ZlibEngine final : public ContentDecoder::Engine {
public:
    ZlibEngine() { m_ok = start(MAX_WBITS + 32); }
    ~ZlibEngine() override
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }

    Outcome decode(QByteArrayView input, QByteArray& out, qint64 limit, QString& error) override
    {
        if (!m_ok) {
            error = QStringLiteral("zlib could not start");
            return Outcome::Corrupt;
        }
        // Every byte so far is at hand while the earlier ones are kept: this
        // call's are in input, however many come in one read.
        const bool allAtHand = m_keeping;
        const bool keptThese = m_keeping && m_kept.size() + input.size() <= KeptForRawRetry;
        if (keptThese)
            m_kept.append(input);
        m_keeping = keptThese;
        const qsizetype before = out.size();
        const Outcome outcome = run(input, out, limit, error);
        if (m_stream.total_out != 0 || outcome != Outcome::Corrupt) {
            // The stream has shown what it is once it decoded a byte.
            if (m_stream.total_out != 0)
                m_keeping = false;
            if (!m_keeping)
                m_kept = QByteArray();
            return outcome;
        }
        if (!allAtHand || m_triedRaw)
            return outcome;
        // Nothing came out yet and every byte so far is at hand: try raw.
        m_triedRaw = true;
        m_keeping = false;
        inflateEnd(&m_stream);
        m_ok = start(-MAX_WBITS);
        out.truncate(before);
        QByteArray all = std::exchange(m_kept, {});
        if (!keptThese)
            all.append(input);
        if (!m_ok)
            return Outcome::Corrupt;
        error.clear();
        return run(all, out, limit, error);
    }

    bool isComplete() const override { return m_ended; }

private:
    bool start(int windowBits)
    {
        m_stream = z_stream{};
        return inflateInit2(&m_stream, windowBits) == Z_OK;
    }

    Outcome run(QByteArrayView input, QByteArray& out, qint64 limit, QString& error)
    {
        std::array<char, OutPiece> piece;
        while (!input.isEmpty() && !m_ended) {
            // avail_in is 32 bits; socket reads are far smaller, but stay safe.
            const qsizetype slice = qMin<qsizetype>(input.size(), std::numeric_limits<uInt>::max());
            m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
            m_stream.avail_in = uInt(slice);
            do {
                m_stream.next_out = reinterpret_cast<Bytef*>(piece.data());
                m_stream.avail_out = uInt(piece.size());
                const int rc = inflate(&m_stream, Z_NO_FLUSH);
                if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
                    error = QString::fromLatin1(m_stream.msg ? m_stream.msg : "zlib error");
                    return Outcome::Corrupt;
                }
                if (!append(out, piece.data(), piece.size() - m_stream.avail_out, limit))
                    return Outcome::TooLarge;
                if (rc == Z_STREAM_END) {
                    // What follows the stream is not the body's.
                    m_ended = true;
                    break;
                }
                if (rc == Z_BUF_ERROR)
                    break;
            } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
            input = input.sliced(slice);
        }
        return Outcome::Ok;
    }

    z_stream m_stream{};
    bool m_ok = false;
    bool m_ended = false;
    bool m_triedRaw = false;
    bool m_keeping = true;
    QByteArray m_kept;
};

class BrotliEngine final : public ContentDecoder::Engine {
public:
    BrotliEngine() : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliEngine() override
    {
        if (m_state)
            BrotliDecoderDestroyInstance(m_state);
    }

    Outcome decode(QByteArrayView input, QByteArray& out, qint64 limit, QString& error) override
    {
        if (!m_state) {
            error = QStringLiteral("brotli could not start");
            return Outcome::Corrupt;
        }
        size_t availableIn = size_t(input.size());
        const auto* nextIn = reinterpret_cast<const uint8_t*>(input.data());
        std::array<uint8_t, OutPiece> piece;
        while (!isComplete()) {
            size_t availableOut = piece.size();
            uint8_t* nextOut = piece.data();
            const BrotliDecoderResult rc =
                BrotliDecoderDecompressStream(m_state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            if (rc == BROTLI_DECODER_RESULT_ERROR) {
                error = QString::fromLatin1(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_state)));
                return Outcome::Corrupt;
            }
            if (!append(out, reinterpret_cast<const char*>(piece.data()), piece.size() - availableOut, limit))
                return Outcome::TooLarge;
            if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                break;
        }
        return Outcome::Ok;
    }

    bool isComplete() const override { return m_state && BrotliDecoderIsFinished(m_state); }

private:
    BrotliDecoderState* m_state;
};

class ZstdEngine final : public ContentDecoder::Engine {
public:
    ZstdEngine() : m_context(ZSTD_createDCtx())
    {
        if (m_context)
            ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, ZstdWindowLogMax);
    }
    ~ZstdEngine() override { ZSTD_freeDCtx(m_context); }

    Outcome decode(QByteArrayView input, QByteArray& out, qint64 limit, QString& error) override
    {
        if (!m_context) {
            error = QStringLiteral("zstd could not start");
            return Outcome::Corrupt;
        }
        ZSTD_inBuffer in{input.data(), size_t(input.size()), 0};
        std::array<char, OutPiece> piece;
        for (;;) {
            ZSTD_outBuffer o{piece.data(), piece.size(), 0};
            const size_t consumedBefore = in.pos;
            const size_t rc = ZSTD_decompressStream(m_context, &o, &in);
            if (ZSTD_isError(rc)) {
                error = QString::fromLatin1(ZSTD_getErrorName(rc));
                return Outcome::Corrupt;
            }
            if (!append(out, piece.data(), o.pos, limit))
                return Outcome::TooLarge;
            // 0: a frame ended here; more frames may follow in the body.
            if (in.pos > consumedBefore || o.pos > 0)
                m_frameEnded = rc == 0;
            if (in.pos == in.size && o.pos < o.size)
                break;
        }
        return Outcome::Ok;
    }

    bool isComplete() const override { return m_frameEnded; }

private:
    ZSTD_DCtx* m_context;
    bool m_frameEnded = false;
};

} // namespace

ContentDecoder::ContentDecoder(std::unique_ptr<Engine> engine) : m_engine(std::move(engine)) {}
ContentDecoder::~ContentDecoder() = default;

QByteArray ContentDecoder::acceptedEncodings()
{
    return QByteArrayLiteral("zstd, br, gzip, deflate");
}

std::unique_ptr<ContentDecoder> ContentDecoder::forEncoding(const QByteArray& contentEncoding)
{
    const QByteArray coding = contentEncoding.trimmed().toLower();
    std::unique_ptr<Engine> engine;
    if (coding == "gzip" || coding == "deflate")
        engine = std::make_unique<ZlibEngine>();
    else if (coding == "br")
        engine = std::make_unique<BrotliEngine>();
    else if (coding == "zstd")
        engine = std::make_unique<ZstdEngine>();
    if (!engine)
        return nullptr;
    return std::unique_ptr<ContentDecoder>(new ContentDecoder(std::move(engine)));
}

ContentDecoder::Outcome ContentDecoder::decode(QByteArrayView input, QByteArray& out, qint64 limit)
{
    if (input.isEmpty())
        return Outcome::Ok;
    return m_engine->decode(input, out, limit, m_error);
}

bool ContentDecoder::isComplete() const
{
    return m_engine->isComplete();
}
