/*
 * Finds a fixed text in a byte stream with a prefix-fallback table. The constructor folds the
 * text's case and builds fallback_, and feed() advances matched_, falling back through that table
 * on a mismatch.
 */
#include "serial/stream_matcher.h"

StreamMatcher::StreamMatcher(std::string_view text, bool ignore_case) : ignore_case_(ignore_case)
{
    for (const char c : text)
        text_.push_back(fold(static_cast<unsigned char>(c)));
    fallback_.assign(text_.size(), 0);
    // For "aab" this gives 0, 1, 0: a mismatch after "aa" keeps one 'a' matched.
    for (size_t i = 1, k = 0; i < text_.size(); ++i) {
        while (k > 0 && text_[i] != text_[k])
            k = fallback_[k - 1];
        if (text_[i] == text_[k])
            ++k;
        fallback_[i] = k;
    }
}

void StreamMatcher::feed(unsigned char byte)
{
    // Once the whole text has matched, text_[matched_] would index past the end, so later bytes
    // are ignored.
    if (found())
        return;
    byte = fold(byte);
    while (matched_ > 0 && text_[matched_] != byte)
        matched_ = fallback_[matched_ - 1];
    if (text_[matched_] == byte)
        ++matched_;
}

unsigned char StreamMatcher::fold(unsigned char c) const
{
    return ignore_case_ && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}
