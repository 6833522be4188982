#pragma once
// LineReader: splits bytes that arrive in pieces of any size into lines, each at most a given
// number of bytes.
//
// A line feed ends a line and is not part of it. A line that reaches the limit without one is
// given at once, cut there and marked with " [cut]"; the rest of it, up to its line feed, is
// dropped. end() gives a last line that never got its line feed, unless it was cut. No other byte
// is special: carriage returns and NULs are kept. A pure class: no process, no file, no clock.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class LineReader {
public:
    using LineSink = std::function<void(const std::string& line)>;

    static constexpr std::string_view kCutMark = " [cut]";

    explicit LineReader(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // The next bytes; `line` gets each line they complete, in order.
    void take(std::string_view bytes, const LineSink& line);
    // The input has ended.
    void end(const LineSink& line);

private:
    std::size_t max_line_bytes_;
    std::string partial_;
    bool cutting_ = false;
};
