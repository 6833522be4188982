/*
 * Builds one-line JSON objects: each typed setter turns its value into JSON text and hands it to
 * member(), which appends the quoted name and the value to members_, so members stand in the order
 * they were added and json() only wraps them in braces.
 */
#include "station/records/json_object.h"

#include <cmath>

QByteArray json_string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // The loop walks the UTF-8 bytes, not the characters, so a multi-byte character passes through
    // byte by byte.
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += QByteArray("\\u00") +
                       QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

JsonObject& JsonObject::member(const char* name, const QByteArray& json)
{
    // A comma goes before every member but the first, so there is never a trailing one; a name
    // added twice is written twice.
    if (!members_.isEmpty())
        members_ += ',';
    members_ += json_string(QString::fromLatin1(name)) + ':' + json;
    return *this;
}

JsonObject& JsonObject::text(const char* name, const QString& value)
{
    return member(name, json_string(value));
}

JsonObject& JsonObject::number(const char* name, qint64 value)
{
    return member(name, QByteArray::number(value));
}

JsonObject& JsonObject::number(const char* name, double value, int decimals)
{
    // JSON has no NaN or infinity.
    return std::isfinite(value) ? member(name, QByteArray::number(value, 'f', decimals))
                                : null(name);
}

JsonObject& JsonObject::optionalNumber(const char* name, std::optional<qint64> value)
{
    return value ? number(name, *value) : null(name);
}

JsonObject& JsonObject::boolean(const char* name, bool value)
{
    return member(name, value ? "true" : "false");
}

JsonObject& JsonObject::null(const char* name)
{
    return member(name, "null");
}

JsonObject& JsonObject::raw(const char* name, const QByteArray& json)
{
    return member(name, json);
}
