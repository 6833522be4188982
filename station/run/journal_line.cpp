/*
 * Reads one journal line into a JournalEvent by matching its "KIND: " prefix and handing the rest
 * to a reader for that kind. The plain kinds come from a table and keep the rest as their text.
 * Progress, upload, result, script, image and value lines are checked against their form, and a
 * line that fails yields a default, Unknown event. Readers that face a FILE which may hold blanks
 * or ": " take their fields from the end of the line. Every text returned is a view into the
 * input, and the small helpers consume that view in place.
 */
#include "station/run/journal_line.h"

#include "script/script_values.h"

#include <array>
#include <optional>
#include <utility>

namespace {

// A prefix, including its trailing blank, and the kind that a line beginning with it becomes.
struct PlainKind {
    std::string_view prefix;
    JournalKind kind;
};

// Kinds whose rest is one text, taken as it is.
constexpr std::array kPlainKinds = {
    PlainKind{"status: ", JournalKind::Status},     PlainKind{"message: ", JournalKind::Message},
    PlainKind{"detail: ", JournalKind::Detail},     PlainKind{"answer: ", JournalKind::Answer},
    PlainKind{"question: ", JournalKind::Question}, PlainKind{"open: ", JournalKind::Open},
    PlainKind{"font: ", JournalKind::Font},         PlainKind{"qt: ", JournalKind::Qt},
    PlainKind{"kestrin: ", JournalKind::Kestrin},
};

// Consumes the prefix only on a match; on a miss `text` is left untouched, so the caller can try
// the next prefix on the same view.
bool take_prefix(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Empty text passes, so callers that need at least one character check for emptiness or a fixed
// size themselves.
bool all_of(std::string_view text, bool (*accepts)(char))
{
    for (char c : text)
        if (!accepts(c))
            return false;
    return true;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_lower_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// Rejects empty, over-long and non-digit input before converting, so with the default of 15 digits
// the value stays below 10^15, well inside 64 bits. For example, "0042" gives 42, while "+1" and
// "1 " give nothing.
std::optional<std::uint64_t> decimal(std::string_view digits, std::size_t most = kMaxProgressDigits)
{
    if (digits.empty() || digits.size() > most || !all_of(digits, is_digit))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// The next field up to a single blank; false when there is no blank.
bool take_field(std::string_view& text, std::string_view& field)
{
    // Two blanks in a row leave the next field empty; has_upload_header_form rejects an empty
    // address, length or checksum.
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return false;
    field = text.substr(0, blank);
    text.remove_prefix(blank + 1);
    return true;
}

// The counts come after the last blank, so "fw a.bin 512/2048" gives the file "fw a.bin", sent 512
// and total 2048. A SENT above TOTAL, a missing slash or an empty number yields Unknown.
JournalEvent progress_of(std::string_view rest)
{
    const std::size_t blank = rest.rfind(' ');
    if (blank == std::string_view::npos)
        return {};
    const std::string_view counts = rest.substr(blank + 1);
    const std::size_t slash = counts.find('/');
    if (slash == std::string_view::npos)
        return {};
    const auto sent = decimal(counts.substr(0, slash));
    const auto total = decimal(counts.substr(slash + 1));
    if (!sent || !total || *sent > *total)
        return {};
    JournalEvent event{.kind = JournalKind::Progress, .file = rest.substr(0, blank)};
    event.sent = *sent;
    event.total = *total;
    return event;
}

// "FILE -> skipped (REASON)": the reason after the last " -> skipped (".
JournalEvent skipped_upload_of(std::string_view rest)
{
    // For "a.bin -> skipped (no chain)" the marker is found at 5, so the reason starts at 18 and
    // runs up to the closing ")", giving "no chain".
    constexpr std::string_view kSkipped = " -> skipped (";
    const std::size_t at = rest.rfind(kSkipped);
    if (at == std::string_view::npos || !rest.ends_with(')'))
        return {};
    const std::size_t reason = at + kSkipped.size();
    return {.kind = JournalKind::Upload,
            .text = rest.substr(reason, rest.size() - 1 - reason),
            .file = rest.substr(0, at),
            .skipped = true};
}

// Lines that end in neither " -> complete" nor " -> incomplete" are tried as skipped uploads,
// which yield Unknown when they do not fit either.
JournalEvent upload_of(std::string_view rest, std::string_view upload_word)
{
    constexpr std::string_view kComplete = " -> complete";
    constexpr std::string_view kIncomplete = " -> incomplete";
    const bool complete = rest.ends_with(kComplete);
    if (!complete && !rest.ends_with(kIncomplete))
        return skipped_upload_of(rest);
    const std::string_view middle =
        rest.substr(0, rest.size() - (complete ? kComplete : kIncomplete).size());
    const std::size_t first = middle.find(": ");
    if (first == std::string_view::npos)
        return {};
    // Tries each ": " from the first on until the text after it has the header form. With the
    // upload word LOAD, "dir: a.bin: LOAD 0x100 512 ab12 v1" fails at "dir" and splits at "a.bin",
    // giving the file "dir: a.bin". When no place fits, the split falls back to the first ": ".
    std::size_t split = first;
    while (split != std::string_view::npos &&
           !has_upload_header_form(middle.substr(split + 2), upload_word))
        split = middle.find(": ", split + 1);
    if (split == std::string_view::npos)
        split = first;
    return {.kind = JournalKind::Upload,
            .file = middle.substr(0, split),
            .header = middle.substr(split + 2),
            .complete = complete};
}

// "FILE: SHA256" with the digest at the end; the FILE and the digest, or nothing.
std::optional<std::pair<std::string_view, std::string_view>> file_and_digest(std::string_view rest)
{
    // The tail is ": " plus 64 digits, 66 characters in all; upper-case digits are rejected.
    constexpr std::size_t kTail = 2 + kSha256HexDigits;
    if (rest.size() < kTail || rest.substr(rest.size() - kTail, 2) != ": ")
        return std::nullopt;
    const std::string_view digest = rest.substr(rest.size() - kSha256HexDigits);
    if (!all_of(digest, is_lower_hex))
        return std::nullopt;
    return std::pair{rest.substr(0, rest.size() - kTail), digest};
}

JournalEvent script_of(std::string_view rest)
{
    const auto parts = file_and_digest(rest);
    if (!parts)
        return {};
    return {.kind = JournalKind::Script, .text = parts->second, .file = parts->first};
}

// "FILE: LENGTH SHA256": the digest after the last blank, the length between it and the ": "
// before it.
JournalEvent image_of(std::string_view rest)
{
    // For "a: b.bin: 1024 <digest>", the digest follows the last blank, the last ": " before it
    // gives the length 1024, and the file is "a: b.bin". The length is capped at 10 digits, so it
    // fits in `total`.
    const std::size_t blank = rest.rfind(' ');
    if (blank == std::string_view::npos)
        return {};
    const std::string_view digest = rest.substr(blank + 1);
    const std::string_view head = rest.substr(0, blank);
    const std::size_t colon = head.rfind(": ");
    if (digest.size() != kSha256HexDigits || !all_of(digest, is_lower_hex) ||
        colon == std::string_view::npos)
        return {};
    const auto length = decimal(head.substr(colon + 2), kMaxImageLengthDigits);
    if (!length)
        return {};
    JournalEvent event{.kind = JournalKind::Image, .text = digest, .file = head.substr(0, colon)};
    event.total = *length;
    return event;
}

JournalEvent result_of(std::string_view rest)
{
    // Only exact texts match: "pass " with a trailing blank is Unknown. A bare "fail" and "fail: "
    // both give an empty reason.
    if (rest == "pass")
        return {.kind = JournalKind::Result, .passed = true};
    if (rest == "fail")
        return {.kind = JournalKind::Result};
    if (take_prefix(rest, "fail: "))
        return {.kind = JournalKind::Result, .text = rest};
    return {};
}

} // namespace

// An empty upload word never matches. The checksum must be 1 to 4 lower-case hexadecimal digits
// followed by a blank; whatever comes after that blank is not checked.
bool has_upload_header_form(std::string_view text, std::string_view upload_word)
{
    std::string_view address, length, checksum;
    return !upload_word.empty() && take_prefix(text, upload_word) && take_prefix(text, " ") &&
           take_field(text, address) && !address.empty() && take_field(text, length) &&
           decimal(length).has_value() && take_field(text, checksum) && !checksum.empty() &&
           checksum.size() <= 4 && all_of(checksum, is_lower_hex);
}

JournalEvent parse_journal_line(std::string_view line, std::string_view upload_word)
{
    // A failed take_prefix leaves `line` whole, so each prefix below is tested against the full
    // line.
    for (const PlainKind& plain : kPlainKinds)
        if (take_prefix(line, plain.prefix))
            return {.kind = plain.kind, .text = line};
    if (take_prefix(line, "progress: "))
        return progress_of(line);
    if (take_prefix(line, "upload: "))
        return upload_of(line, upload_word);
    if (take_prefix(line, "result: "))
        return result_of(line);
    if (take_prefix(line, "script: "))
        return script_of(line);
    if (take_prefix(line, "image: "))
        return image_of(line);
    // A "value: " line whose name is_value_name rejects falls through to Unknown.
    if (take_prefix(line, "value: ") && is_value_name(line))
        return {.kind = JournalKind::Value, .text = line};
    return {};
}
