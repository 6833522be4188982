// The values a station gives a run, and their places in the script's texts.

#include "script/script_values.h"

#include <gtest/gtest.h>

namespace {

// K's value is itself "${K}", which shows that an inserted value is never scanned for placeholders
// again.
const GivenValues kValues = {{"SERIAL", "SN000123"}, {"MAC", "02:00:5E:10:00:7B"}, {"K", "${K}"}};

// Renders a with_values result as the substituted text, " |", then each name used. Per the
// "${MAC}${SERIAL}${MAC}" case, names appear once each, in order of first use. On failure it
// renders "problem: " and the error text.
std::string text_or_problem(std::string_view text)
{
    const auto read = with_values(text, kValues);
    if (const auto* problem = std::get_if<std::string>(&read))
        return "problem: " + *problem;
    std::string out = std::get<ValuedText>(read).text + " |";
    for (const std::string& name : std::get<ValuedText>(read).names)
        out += " " + name;
    return out;
}

// Renders the parsed list as NAME=VALUE; pairs in list order, or "problem: " and the error text.
std::string values_or_problem(std::string_view text)
{
    const auto read = read_given_values(text);
    if (const auto* problem = std::get_if<std::string>(&read))
        return "problem: " + *problem;
    std::string out;
    for (const GivenValue& v : std::get<GivenValues>(read))
        out += v.name + "=" + v.value + ";";
    return out;
}

} // namespace

TEST(ScriptValues, PlaceholdersBecomeTheirValuesOnceLeftToRight)
{
    // Only "${" opens a placeholder: "$SERIAL", "{SERIAL}" and "$ {" stay as written. Names are
    // matched with case, so "${serial}" is refused, and an empty name is refused too. An empty
    // text gives just " |".
    const std::pair<std::string, std::string> cases[] = {
        {"serial ${SERIAL}^M", "serial SN000123^M | SERIAL"},
        {"${MAC}${SERIAL}${MAC}", "02:00:5E:10:00:7BSN000123"
                                  "02:00:5E:10:00:7B | MAC SERIAL"},
        {"${K}", "${K} | K"}, // a value is never read again
        {"no place $SERIAL {SERIAL} $ {", "no place $SERIAL {SERIAL} $ { |"},
        {"", " |"},
        {"${SERAIL}", "problem: names ${SERAIL}, which is not a value given to this run"},
        {"${}", "problem: names ${}, which is not a value given to this run"},
        {"${serial}", "problem: names ${serial}, which is not a value given to this run"},
        {"a ${SERIAL", "problem: has a ${ without its }"},
        {"${SERIAL} ${", "problem: has a ${ without its }"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text_or_problem(text), expected) << text;
}

TEST(ScriptValues, TheStationsListIsReadStrictly)
{
    // Lines are split at line feeds, blank lines are skipped, and only the first '=' separates
    // name from value, so "A_1=x=y" has value "x=y". In the tab case, character 4 counts from 1
    // within the value "tab\there". A name may not start with a digit.
    const std::pair<std::string, std::string> cases[] = {
        {"SERIAL=SN000123\nMAC=02:00:5E:10:00:7B\n", "SERIAL=SN000123;MAC=02:00:5E:10:00:7B;"},
        {"A_1=x=y\n\n", "A_1=x=y;"},
        {"", ""},
        {"SERIAL=a\nSERIAL=b", "problem: SERIAL is given twice"},
        {"1A=x", "problem: '1A=x' is not NAME=VALUE"},
        {"NOEQUALS", "problem: 'NOEQUALS' is not NAME=VALUE"},
        {"A=", "problem: A: a value is not empty"},
        {"A=tab\there", "problem: A: a value holds printable ASCII characters only; character 4 "
                        "is not one"},
        {"A=" + std::string(65, 'x'),
         "problem: A: a value has at most 64 characters; this one has 65"},
        {std::string(33, 'N') + "=x", "problem: '" + std::string(33, 'N') + "' is not NAME=VALUE"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(values_or_problem(text), expected) << text;
    // With the 33-character case above, this bounds names at 32 characters; '-' is not allowed in
    // a name.
    EXPECT_TRUE(is_value_name(std::string(32, 'N')));
    EXPECT_FALSE(is_value_name("A-B"));
}
