#pragma once

#include "MultipartReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <memory>

// Where the file server puts one multipart/form-data body: the file parts go
// to disk in the upload folder as they arrive (hashed on the way), the text
// fields into the form, and every part into the list the recorder shows.
class MultipartSink final {
public:
    struct Options {
        bool save = true; // write file parts to the upload folder
        bool hash = true; // SHA-1 of file parts
    };

    // nextNumber numbers the saved files; it is asked once per file part.
    MultipartSink(const QByteArray& boundary, QDir uploadDir, Options options, std::function<int()> nextNumber);

    void feed(QByteArrayView data) { m_reader.feed(data); }

    // The last file part read whole (empty when none was), and the number
    // of the last one begun.
    const QJsonObject& file() const { return m_file; }
    int fileNumber() const { return m_fileNumber; }

    // Adds what the body held to a recorder line: "form", "parts", "file",
    // and "multipartError" and "writeError" when there are any.
    void describe(QJsonObject& line) const;

private:
    void begin(const MultipartReader::Part& part);
    void data(QByteArrayView data);
    void end();

    QDir m_uploadDir;
    Options m_options;
    std::function<int()> m_nextNumber;
    MultipartReader m_reader;
    QJsonObject m_form;
    QJsonArray m_parts;
    QJsonObject m_file;
    int m_fileNumber = 0;
    QString m_writeError;

    // The part being read.
    MultipartReader::Part m_part;
    QByteArray m_value;
    qint64 m_partSize = 0;
    QCryptographicHash m_sha1{QCryptographicHash::Sha1};
    std::unique_ptr<QFile> m_saved;
};

// Text fields are short; a longer one is recorded cut to this length.
inline constexpr qsizetype kMaxFieldValue = 1024 * 1024;
