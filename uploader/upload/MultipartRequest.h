#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>

// The bytes of the upload POST. The file server reads the form the way
// QHttpMultiPart wrote it when Qt's network manager carried the upload, so
// the parts keep that form:
//
//   POST <path?query> HTTP/1.1
//   Host, Content-Type (multipart/form-data; boundary="..."), MIME-Version,
//   Content-Length, Connection: close (one request a connection),
//   Accept-Encoding: identity (the answer is a small JSON body; nothing to
//   gain from a coding), Accept-Language, User-Agent
//
//   --<boundary>\r\n Content-Disposition: form-data; name="<field>"\r\n\r\n <value>\r\n
//   ... one such section per text field, then the file:
//   --<boundary>\r\n Content-Disposition: form-data; name="file"; filename="<name>"\r\n
//   Content-Type: <mime>\r\n\r\n <file bytes>\r\n--<boundary>--\r\n
//
// Pure functions; the file itself is never read here.
namespace MultipartRequest {

struct TextField {
    QString name;
    QString value;
};

// The body around the file: what goes before its bytes and after them.
struct Body {
    QByteArray beforeFile;
    qint64 fileSize = 0;
    QByteArray afterFile;
    qint64 length() const { return beforeFile.size() + fileSize + afterFile.size(); }
};

// "boundary_.oOo._" and 32 Base64 characters of 24 random bytes.
QByteArray newBoundary();

// A quoted parameter of Content-Disposition, written the way browsers do
// (UTF-8 as it is; quote, CR and LF percent-escaped) so that a Chinese file
// name arrives as the server's form decoder expects it.
QByteArray quoted(const QString& text);

Body body(const QByteArray& boundary, const QList<TextField>& fields, const QString& fileName,
          const QString& mimeType, qint64 fileSize);

// The request line and headers up to and with the blank line. localeName is
// QLocale::name() of the system locale ("zh_CN", "C").
QByteArray head(const QUrl& url, const QByteArray& boundary, qint64 contentLength, const QString& localeName);

// The pieces of head(), for tests of their edge cases.
QByteArray target(const QUrl& url);        // "/a/b?q=1": no fragment, no user, "/" for none
QByteArray hostHeader(const QUrl& url);    // "example.com", "[::1]:8443", ACE for IDN
QByteArray acceptLanguage(const QString& localeName); // "en,*", "en-GB,*", "zh-CN,en,*"

} // namespace MultipartRequest
