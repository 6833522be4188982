// The string wait's matcher against the plain search it stands for: fed a stream byte by byte,
// it must report the text found exactly from the first byte at which the stream so far contains
// it (case folded for ASCII letters when asked).
//
// Input: one byte of flags (bit 0: ignore case), one byte n, then n bytes of text (at most what
// is left), then the stream.

#include "fuzz/fuzz_check.h"
#include "serial/stream_matcher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string folded(std::string text, bool ignore_case)
{
    if (ignore_case)
        for (char& c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool ignore_case = (data[0] & 1) != 0;
    const size_t text_size = std::min<size_t>(data[1], size - 2);
    const std::string text(reinterpret_cast<const char*>(data + 2), text_size);
    const std::string stream(reinterpret_cast<const char*>(data + 2 + text_size),
                             size - 2 - text_size);

    // The stream contains the text from the byte that ends its first occurrence on.
    const size_t first = folded(stream, ignore_case).find(folded(text, ignore_case));
    const size_t found_from = first == std::string::npos ? first : first + text.size();
    StreamMatcher matcher(text, ignore_case);
    FUZZ_CHECK(matcher.found() == text.empty());
    for (size_t i = 0; i < stream.size(); ++i) {
        matcher.feed(static_cast<unsigned char>(stream[i]));
        FUZZ_CHECK(matcher.found() == (found_from != std::string::npos && i + 1 >= found_from));
    }
    return 0;
}
