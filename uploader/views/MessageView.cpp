#include "views/MessageView.h"

#include "views/Appearance.h"

#include <QLabel>
#include <QVBoxLayout>

MessageView::MessageView(const QString& msg, QWidget* parent) : QWidget(parent)
{
    m_text = new QLabel(msg, this);
    // Messages come from the service too; they are shown, never interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Appearance::uiFont(16));
    m_text->setAlignment(Qt::AlignHCenter);
    m_text->setWordWrap(true);
    m_text->setContentsMargins(20, 0, 20, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addWidget(m_text);
    column->addStretch(1);
}
