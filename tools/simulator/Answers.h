#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// What a test asks the simulator to answer on one path instead of its
// default. Set through the control endpoint as a JSON object:
//   status        HTTP status code (default 200)
//   body          a string (sent as its text) or an object or array (sent as
//                 compact JSON); missing: the path's default body
//   bodyBase64    raw body bytes, sent unchanged (wins over body)
//   contentType   Content-Type without parameters (default
//                 "application/json"); "" sends no Content-Type at all
//   charset       appended as "; charset=<charset>" and used to encode a
//                 string body; missing: no charset parameter, body in UTF-8
//   delayMs       wait this long before answering
//   drop          true: close the connection without answering
//   cutAtPercent  file server only: cut the connection once this share of the
//                 request body has arrived
//   headers       further header lines, an object of names and texts (a
//                 redirect's "Location")
//   chunked       true: the body goes in chunks, with no Content-Length
//   padTo         the body is made this many bytes long with trailing spaces
//                 (JSON stays JSON): an oversized answer without sending one
//   times         apply to the next n requests only (default: until reset)
//
// Qt's network manager sends a request again when its connection closes
// before any answer: one drop or cut seen by a QNetworkReply was four
// requests here. A drop or cut meant to reach the caller as an error
// therefore goes without "times"; the record shows every attempt.
struct Answer {
    int status = 200;
    std::optional<QByteArray> body;
    std::optional<QByteArray> contentType; // missing: the default one
    QByteArray charset;
    int delayMs = 0;
    bool drop = false;
    int cutAtPercent = -1;
    int times = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool chunked = false;
    int padTo = 0;

    // nullopt with *error set when a member has the wrong kind.
    static std::optional<Answer> fromJson(const QJsonObject& json, QString* error);

    // The Content-Type header to send, empty for none; the default body's
    // own type is used when the test gave neither a body type nor a charset.
    QByteArray contentTypeHeader(const QByteArray& defaultType) const;
};

// The answers set per path. A path without one gets its default.
class Answers final {
public:
    void set(const QString& path, const Answer& answer) { m_byPath.insert(path, answer); }
    void reset(const QString& path) { m_byPath.remove(path); }
    void resetAll() { m_byPath.clear(); }

    // The answer for the next request on path, counting down its "times".
    std::optional<Answer> take(const QString& path);

private:
    QHash<QString, Answer> m_byPath;
};
