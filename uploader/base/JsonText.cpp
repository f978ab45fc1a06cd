#include "base/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Qt would quietly write a NaN or an infinity as null; a wire text must not
// change a value, so such a value counts as one that cannot be rendered.
bool renderable(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return renderable(v); });
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue& v) { return renderable(v); });
    }
    case QJsonValue::Undefined:
        return false;
    default:
        return true;
    }
}

} // namespace

QString jsonText(const QJsonValue& value)
{
    if (!renderable(value))
        return {};
    // QJsonObject keeps its keys sorted, so the compact document already has
    // the sorted-key form.
    switch (value.type()) {
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::String:
        return value.toString();
    default: {
        // A scalar is written the way the document writer writes it inside a
        // container, so a number reads the same alone and nested.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    }
    }
}
