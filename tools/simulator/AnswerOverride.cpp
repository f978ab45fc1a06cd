/*
 * Puts what a test set for a request over the service's own reply, and leaves that reply as it is
 * when nothing was set.
 */
#include "AnswerOverride.h"

#include <utility>

bool AnswerOverride::cutDue(qint64 received, qint64 contentLength) const
{
    // Whole-number form of received / contentLength >= percent: at 50 percent of 1000 bytes the
    // cut falls due at 500.
    return m_answer && m_answer->cutAtPercent >= 0 && received * 100 >= contentLength * m_answer->cutAtPercent;
}

ServiceReply AnswerOverride::apply(ServiceReply own) const
{
    if (!m_answer)
        return own;
    QByteArray body = m_answer->body.value_or(own.body);
    if (body.size() < m_answer->padTo)
        body.append(QByteArray(m_answer->padTo - body.size(), ' '));
    return {m_answer->status, m_answer->contentTypeHeader(own.type), std::move(body), m_answer->headers,
        m_answer->chunked};
}

QJsonObject AnswerOverride::recorded(int status) const
{
    if (drops())
        return {{QStringLiteral("drop"), true}, {QStringLiteral("delayMs"), delayMs()}};
    return {{QStringLiteral("status"), status}, {QStringLiteral("delayMs"), delayMs()}};
}
