/*
 * Collects bytes into partial_ and hands each line to the sink at its line feed. The flag cutting_
 * marks a line that was already given in cut form, so its remaining bytes are skipped.
 */
#include "station/run/line_reader.h"

void LineReader::take(std::string_view bytes, const LineSink& line)
{
    for (const char c : bytes) {
        if (c == '\n') {
            if (!cutting_)
                line(partial_);
            partial_.clear();
            cutting_ = false;
        } else if (!cutting_) {
            partial_ += c;
            // With a limit of 4, "abcdefg\n" gives "abcd [cut]" and drops "efg".
            if (partial_.size() == max_line_bytes_) {
                line(partial_ + std::string(kCutMark));
                partial_.clear();
                cutting_ = true;
            }
        }
    }
}

void LineReader::end(const LineSink& line)
{
    if (!partial_.empty() && !cutting_)
        line(partial_);
    partial_.clear();
    cutting_ = false;
}
