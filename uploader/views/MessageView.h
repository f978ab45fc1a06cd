#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// A message of the job in the middle of the window, line breaks kept.
class MessageView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageView)

public:
    explicit MessageView(const QString& msg, QWidget* parent = nullptr);

    QLabel* text() const { return m_text; }

private:
    QLabel* m_text = nullptr;
};
