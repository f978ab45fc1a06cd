/*
 * Puts a test's optional answer over the service's own reply; with none set, the reply passes
 * unchanged and no cut is due.
 */
#include "AnswerOverride.h"

bool AnswerOverride::cutDue(qint64 received, qint64 contentLength) const
{
    // Integer form of received / contentLength >= percent / 100: of 1000 bytes at 50, the cut is
    // due from 500.
    return m_answer && m_answer->cutAtPercent >= 0 && received * 100 >= contentLength * m_answer->cutAtPercent;
}

ServiceReply AnswerOverride::apply(ServiceReply own) const
{
    if (!m_answer)
        return own;
    return {m_answer->status, m_answer->contentTypeHeader(own.type), m_answer->body.value_or(own.body)};
}

QJsonObject AnswerOverride::recorded(int status) const
{
    if (drops())
        return {{QStringLiteral("drop"), true}, {QStringLiteral("delayMs"), delayMs()}};
    return {{QStringLiteral("status"), status}, {QStringLiteral("delayMs"), delayMs()}};
}
