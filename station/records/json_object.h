#pragma once
// One JSON object written as a single line (RFC 8259), its members in the order they are added:
// the form of the exports' JSON Lines, a hook's input and the headless station's events, whose
// readers rely on a stable order as much as on the names. Texts are written as UTF-8, with `"`,
// `\` and every control character escaped, so a record's journal with its CRs and LFs stays on
// one line. A pure value.

#include <QByteArray>
#include <QString>

#include <optional>

class JsonObject {
public:
    JsonObject& text(const char* name, const QString& value);
    JsonObject& number(const char* name, qint64 value);
    // A number with `decimals` decimal places (9.400), as the CSV writes it.
    JsonObject& number(const char* name, double value, int decimals);
    JsonObject& optionalNumber(const char* name, std::optional<qint64> value); // null without
    JsonObject& boolean(const char* name, bool value);
    JsonObject& null(const char* name);
    // A value that is JSON already: an object or array made by another JsonObject or json_array().
    JsonObject& raw(const char* name, const QByteArray& json);

    // {"name":value,...}
    QByteArray json() const { return "{" + members_ + "}"; }

private:
    JsonObject& member(const char* name, const QByteArray& json);

    QByteArray members_;
};

// A text as a JSON string, quotes included.
QByteArray json_string(const QString& text);
