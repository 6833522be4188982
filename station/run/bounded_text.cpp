/*
 * Adds each line with a trailing line feed while the text stays within the limit, and tallies the
 * bytes of refused lines, line feed included.
 */
#include "station/run/bounded_text.h"

bool BoundedText::appendLine(std::string_view line)
{
    if (text_.size() + line.size() + 1 > limit_) {
        dropped_ += line.size() + 1;
        return false;
    }
    appendBeyondLimit(line);
    return true;
}

void BoundedText::appendBeyondLimit(std::string_view line)
{
    text_ += line;
    text_ += '\n';
}
