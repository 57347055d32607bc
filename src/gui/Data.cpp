#include "gui/Data.h"

#include <QLabel>

namespace torvela {

void IntCell::set(int value) {
    m_value = value;
    emit changed(value);
}

void IntCell::bind(QLabel* label) {
    label->setText(QString::number(m_value));
    connect(this, &IntCell::changed, label, [label](int value) { label->setText(QString::number(value)); });
}

void TextCell::set(const QString& value) {
    m_value = value;
    emit changed(value);
}

void TextCell::bind(QLabel* label) {
    label->setText(m_value);
    connect(this, &TextCell::changed, label, &QLabel::setText);
}

} // namespace torvela
