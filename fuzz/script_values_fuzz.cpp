// The values a station gives a run, over any bytes (the list, a NUL, the text): a list read holds
// only names and values as they must be and reads back from its own text; a text read with its
// values names only values given, names one exactly when it holds a ${, and is left as it is
// when it names none.

#include "fuzz/fuzz_check.h"
#include "script/script_values.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view list = input.substr(0, split);
    const std::string_view text =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const auto read = read_given_values(list);
    const auto* values = std::get_if<GivenValues>(&read);
    if (!values)
        return 0;
    for (const GivenValue& v : *values)
        FUZZ_CHECK(is_value_name(v.name) && !value_problem(v.value));
    const auto again = read_given_values(values_text(*values));
    FUZZ_CHECK(std::holds_alternative<GivenValues>(again) &&
               std::get<GivenValues>(again) == *values);

    const auto valued = with_values(text, *values);
    if (const auto* result = std::get_if<ValuedText>(&valued)) {
        for (const std::string& name : result->names) {
            bool given = false;
            for (const GivenValue& v : *values)
                given = given || v.name == name;
            FUZZ_CHECK(given);
        }
        FUZZ_CHECK(result->names.empty() == (text.find("${") == std::string_view::npos));
        FUZZ_CHECK(result->names.empty() ? result->text == text : true);
    }
    return 0;
}
