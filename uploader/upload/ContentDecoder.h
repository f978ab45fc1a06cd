#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Streaming decoder of an answer body's Content-Encoding. The upload request
// offers every coding Qt's network manager offered on this system (zstd, br,
// gzip, deflate), so a server is free to answer in any of them.
class ContentDecoder final {
public:
    // The Accept-Encoding value: exactly the codings decode() understands.
    static QByteArray acceptedEncodings();

    // A decoder for the header's value (case and surrounding blanks do not
    // matter); nullptr when the value names no coding we know, "identity" or
    // a list of several: such a body is passed on as it came.
    static std::unique_ptr<ContentDecoder> forEncoding(const QByteArray& contentEncoding);

    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    enum class Outcome { Ok, Corrupt, TooLarge };

    // Appends what the input decodes to. TooLarge as soon as out would grow
    // past limit bytes; Corrupt (error() says why) on input that is not of
    // the coding.
    Outcome decode(QByteArrayView input, QByteArray& out, qint64 limit);
    // The body has ended: false when the coded stream was cut short.
    bool isComplete() const;
    QString error() const { return m_error; }

    class Engine;

private:
    explicit ContentDecoder(std::unique_ptr<Engine> engine);

    std::unique_ptr<Engine> m_engine;
    QString m_error;
};
