#include "Recorder.h"

#include <QDateTime>
#include <QJsonDocument>

Recorder::Recorder(const QString& path, QObject* parent)
    : QObject(parent), m_file(path), m_toFile(!path.isEmpty())
{
    if (m_toFile)
        m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

bool Recorder::isOpen() const
{
    return !m_toFile || m_file.isOpen();
}

QString Recorder::errorString() const
{
    return m_file.errorString();
}

void Recorder::add(QJsonObject line)
{
    line.insert(QStringLiteral("seq"), ++m_seq);
    line.insert(QStringLiteral("time"),
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (m_toFile) {
        // One write per line: a reader tailing the file never sees half a line
        // followed by another writer's bytes.
        m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }
    m_lines.append(line);
    emit added(m_seq);
}

QJsonArray Recorder::linesAfter(qint64 after) const
{
    QJsonArray out;
    // seq starts at 1 and grows by one, so the index of seq n is n - 1.
    for (qsizetype i = qMax<qint64>(after, 0); i < m_lines.size(); ++i)
        out.append(m_lines.at(i));
    return out;
}
