// One JSON object a line: every text comes back whole through a JSON reader, the members stay in
// their order, and a number JSON cannot hold is null.

#include "station/records/json_object.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

TEST(JsonObject, EveryTextComesBackWholeOnOneLine)
{
    QString every;
    // Every code point from 1 to 0x7F, including control characters, the quote and the backslash.
    for (char16_t c = 1; c < 0x80; ++c)
        every += QChar(c);
    every += QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\xa7"); // é € and a tool
    // The empty text "e" checks that an empty string round-trips too.
    const QByteArray line = JsonObject().text("t", every).text("e", "").json();
    // Newlines and carriage returns must come out escaped, so one object stays on one line.
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_FALSE(line.contains('\r'));
    QJsonParseError error;
    const QJsonObject read = QJsonDocument::fromJson(line, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_EQ(read["t"].toString(), every);
    EXPECT_EQ(read["e"].toString(), "");
}

TEST(JsonObject, MembersInOrderNumbersAndNulls)
{
    const QByteArray inner = JsonObject().text("SERIAL", "SN1").json();
    // The third argument of number() sets the digits after the point (9.4 with 3 gives 9.400); NaN
    // and infinity become null, and raw() inserts the inner object's text unchanged.
    EXPECT_EQ(JsonObject()
                  .text("z", "1")
                  .number("a", qint64{-42})
                  .number("s", 9.4, 3)
                  .number("nan", std::nan(""), 3)
                  .number("inf", INFINITY, 1)
                  .optionalNumber("none", std::nullopt)
                  .optionalNumber("some", qint64{0})
                  .boolean("b", false)
                  .null("n")
                  .raw("values", inner)
                  .json(),
              "{\"z\":\"1\",\"a\":-42,\"s\":9.400,\"nan\":null,\"inf\":null,\"none\":null,"
              "\"some\":0,\"b\":false,\"n\":null,\"values\":{\"SERIAL\":\"SN1\"}}");
    EXPECT_EQ(JsonObject().json(), "{}");
    EXPECT_EQ(json_string("a\"b\\c\x7f"), "\"a\\\"b\\\\c\\u007f\"");
}
