/*
 * Turns the parts found by a MultipartReader into files on disk and JSON for the recorder. feed()
 * drives the reader, which calls back begin(), data() and end() for each part; a set m_saved tells
 * the latter two that the part is a file. begin() resets the state of the part, and end() moves
 * the result into the totals that describe() reports.
 */
#include "MultipartSink.h"

#include <QFileInfo>

// The handlers capture this, so the sink must stay at one address while it is fed. m_reader is
// built before the members they write to, which works because its constructor calls no handler.
MultipartSink::MultipartSink(
    const QByteArray& boundary, QDir uploadDir, Options options, std::function<int()> nextNumber)
    : m_uploadDir(std::move(uploadDir)),
      m_options(options),
      m_nextNumber(std::move(nextNumber)),
      m_reader(boundary,
          {
              [this](const MultipartReader::Part& part) { begin(part); },
              [this](QByteArrayView piece) { data(piece); },
              [this] { end(); },
          })
{
}

void MultipartSink::begin(const MultipartReader::Part& part)
{
    m_part = part;
    m_value.clear();
    m_partSize = 0;
    m_sha1.reset();
    m_saved.reset();
    if (!part.hasFileName)
        return;
    // Keeps the last path component only: with number 7, "../../a.pdf" is saved as "7-a.pdf".
    QString base = QFileInfo(QString::fromUtf8(part.fileName)).fileName();
    if (base.isEmpty() || base == QLatin1String("..") || base == QLatin1String("."))
        base = QStringLiteral("upload.bin");
    m_fileNumber = m_nextNumber();
    // Made even when saving is off, as the mark of a file part; it is then never opened, and
    // data() only counts and hashes.
    m_saved = std::make_unique<QFile>(m_uploadDir.absoluteFilePath(QStringLiteral("%1-%2").arg(m_fileNumber).arg(base)));
    if (m_options.save && !m_saved->open(QIODevice::WriteOnly | QIODevice::Truncate))
        m_writeError = m_saved->errorString();
}

void MultipartSink::data(QByteArrayView data)
{
    m_partSize += data.size();
    if (m_saved) {
        if (m_options.hash)
            m_sha1.addData(data);
        if (m_saved->isOpen() && m_saved->write(data.data(), data.size()) != data.size())
            m_writeError = m_saved->errorString();
    } else if (m_value.size() < kMaxFieldValue) {
        // Takes what still fits: with 1048570 bytes held, a slice of 20 adds 6.
        m_value.append(data.first(qMin<qsizetype>(data.size(), kMaxFieldValue - m_value.size())));
    }
}

void MultipartSink::end()
{
    if (m_saved) {
        m_saved->close();
        // Each file part replaces the one before; m_parts keeps them all.
        m_file = QJsonObject{
            {QStringLiteral("field"), QString::fromUtf8(m_part.name)},
            {QStringLiteral("filename"), QString::fromUtf8(m_part.fileName)},
            {QStringLiteral("contentType"), QString::fromUtf8(m_part.contentType)},
            {QStringLiteral("size"), m_partSize},
        };
        if (m_options.hash)
            m_file.insert(QStringLiteral("sha1"), QString::fromLatin1(m_sha1.result().toHex()));
        if (m_options.save)
            m_file.insert(QStringLiteral("savedAs"), m_saved->fileName());
        m_parts.append(m_file);
        m_saved.reset();
        return;
    }
    const QString value = QString::fromUtf8(m_value);
    // A repeated name keeps its last value here, while m_parts lists each one.
    m_form.insert(QString::fromUtf8(m_part.name), value);
    QJsonObject field{{QStringLiteral("field"), QString::fromUtf8(m_part.name)}, {QStringLiteral("value"), value}};
    if (!m_part.contentType.isEmpty())
        field.insert(QStringLiteral("contentType"), QString::fromUtf8(m_part.contentType));
    m_parts.append(field);
}

void MultipartSink::describe(QJsonObject& line) const
{
    line.insert(QStringLiteral("form"), m_form);
    line.insert(QStringLiteral("parts"), m_parts);
    if (!m_file.isEmpty())
        line.insert(QStringLiteral("file"), m_file);
    // A part cut off midway never reached end(), so it is missing from the lists and only this
    // error tells of it.
    if (!m_reader.isComplete())
        line.insert(QStringLiteral("multipartError"),
            m_reader.hasFailed() ? m_reader.error() : QStringLiteral("body ended before the closing delimiter"));
    if (!m_writeError.isEmpty())
        line.insert(QStringLiteral("writeError"), m_writeError);
}
