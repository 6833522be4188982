#pragma once
// StreamMatcher: finds a text in a byte stream that arrives one byte at a time, as the serial
// port's string wait (TApdComPort::WaitForString) reads it.
//
// feed() takes the next byte; found() turns true with the byte that completes the text and stays
// true. A partial match that turns out wrong falls back to the longest part of it that can still
// begin the text, so a match that overlaps a false start is found ("aab" in "aaab"). With
// ignore_case, ASCII letters match either case; every other byte matches only itself. An empty
// text is found at once.
//
// A pure value: no threads, no clock, no allocation after construction.

#include <cstddef>
#include <string_view>
#include <vector>

class StreamMatcher {
public:
    StreamMatcher(std::string_view text, bool ignore_case);

    void feed(unsigned char byte);
    bool found() const { return matched_ == text_.size(); }

private:
    unsigned char fold(unsigned char c) const;

    bool ignore_case_;
    std::vector<unsigned char> text_;
    // fallback_[i]: how much of the text is still matched after a mismatch that follows i + 1
    // matched bytes.
    std::vector<size_t> fallback_;
    size_t matched_ = 0;
};
