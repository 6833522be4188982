// The texts of a run that a station gave values: `${NAME}` in a command's text becomes the value
// before the command's escapes are applied (script/script_values.h). A text that names a value not
// given, or that no longer fits its buffer with its values, stops the run before anything of its
// line goes to the unit: a typo must never reach a unit as text. The first time a text holding a
// value is about to go to the unit, the journal says so (`value: NAME`), so that the station knows
// which values may have reached it. A run given no values reads its texts exactly as written.

#include "app/kestrin_form.h"

#include <algorithm>

bool TKestrinForm::take_given_values()
{
    const QByteArray text = qgetenv("KESTRIN_VALUES");
    if (!unattended_mode() || text.isEmpty())
        return true;
    auto read = read_given_values(std::string_view(text.constData(), text.size()));
    if (auto* values = std::get_if<GivenValues>(&read)) {
        given_values = std::move(*values);
        return true;
    }
    dialogs().Message(this, "Error! The values given to this run cannot be read (" +
                                std::get<std::string>(read) + "). Exiting script");
    return false;
}

std::optional<ValuedText> TKestrinForm::script_text(std::string_view text, TextEscape escape,
                                                    std::size_t limit)
{
    if (!given_values)
        return ValuedText{escape(text), {}};
    auto read = with_values(text, *given_values);
    const std::string line = "Error! Line " + std::to_string(script_file_line) + " of the script ";
    if (const auto* problem = std::get_if<std::string>(&read)) {
        dialogs().Message(this, line + *problem + ". Exiting script");
        return std::nullopt;
    }
    ValuedText& valued = std::get<ValuedText>(read);
    valued.text = escape(valued.text);
    if (!valued.names.empty() && valued.text.size() > limit) {
        dialogs().Message(this, line + "has a text of " + std::to_string(valued.text.size()) +
                                    " characters with its values; it may have at most " +
                                    std::to_string(limit) + ". Exiting script");
        return std::nullopt;
    }
    return valued;
}

void TKestrinForm::values_leave(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (std::find(values_sent.begin(), values_sent.end(), name) != values_sent.end())
            continue;
        values_sent.push_back(name);
        dialogs().ValueSent(name);
    }
}
