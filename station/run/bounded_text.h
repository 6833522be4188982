#pragma once
// BoundedText: lines of text kept up to a number of bytes, so that what another process writes
// cannot grow the station's memory; what does not fit is counted. A pure class.

#include <cstddef>
#include <string>
#include <string_view>

class BoundedText {
public:
    explicit BoundedText(std::size_t limit) : limit_(limit) {}
    // True when the line was kept.
    bool appendLine(std::string_view line);
    void appendBeyondLimit(std::string_view line); // the station's own few notes always fit
    const std::string& text() const { return text_; }
    std::size_t droppedBytes() const { return dropped_; }

private:
    std::size_t limit_;
    std::string text_;
    std::size_t dropped_ = 0;
};
