#pragma once

#include "Answers.h"
#include "ServiceReply.h"

#include <QJsonObject>

#include <optional>

// What a test set for one request (Answers.h), put over the service's own
// answer: another reply, a delay, a dropped connection, a cut in the body.
// Without one, the service's answer goes out as it is.
class AnswerOverride final {
public:
    AnswerOverride() = default;
    explicit AnswerOverride(std::optional<Answer> answer) : m_answer(std::move(answer)) {}

    // True once the share of the body at which the test cuts the connection
    // has arrived.
    bool cutDue(qint64 received, qint64 contentLength) const;
    int cutAtPercent() const { return m_answer ? m_answer->cutAtPercent : -1; }

    ServiceReply apply(ServiceReply own) const;
    int delayMs() const { return m_answer ? m_answer->delayMs : 0; }
    bool drops() const { return m_answer && m_answer->drop; }

    // The recorder's "answer" of a request answered with status.
    QJsonObject recorded(int status) const;

private:
    std::optional<Answer> m_answer;
};
