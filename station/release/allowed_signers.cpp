/*
 * Reads an OpenSSH allowed_signers text into AllowedSigner entries and decides whether a public
 * key may sign in a namespace at a given time. parse_allowed_signers cuts the text into lines,
 * skips blank and '#' lines, and hands each other line to take_line. take_line takes the
 * principals word, then optional options (through take_options, comma_list and signer_time), then
 * the key type and key. The first bad line ends the read, and that line's number is reported.
 * trust_of then walks the entries in file order, looking only at those whose key equals the
 * signer's, and returns the first that passes every check.
 */
#include "station/release/allowed_signers.h"

#include <algorithm>
#include <charconv>

namespace {

// 1 << 20 is 1048576 bytes; a longer text is refused before any line is read.
constexpr std::size_t kSignersTextLimit = 1 << 20;

// The next blank-separated word of `rest`; blanks inside double quotes belong to the word.
std::optional<std::string_view> next_word(std::string_view& rest)
{
    // When only blanks remain, `rest` is emptied and no word comes back, which callers read as the
    // end of the line.
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return std::nullopt;
    }
    bool quoted = false;
    std::size_t at = start;
    for (; at < rest.size() && (quoted || (rest[at] != ' ' && rest[at] != '\t')); ++at)
        if (rest[at] == '"')
            quoted = !quoted;
    // An opening quote without its closing one gives no word, so the caller reports the line as
    // malformed.
    if (quoted)
        return std::nullopt;
    // The word keeps its quotes. `rest` keeps what follows, including the blank that ended the
    // word: `  a,b "x y" k` gives `a,b` and leaves ` "x y" k`.
    const std::string_view word = rest.substr(start, at - start);
    rest.remove_prefix(at);
    return word;
}

// Quotes are removed only when they stand at both ends; a lone `"` or `"a` comes back as it is.
std::string_view unquoted(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// Commas inside double quotes do not split.
std::vector<std::string_view> comma_list(std::string_view text)
{
    std::vector<std::string_view> items;
    bool quoted = false;
    std::size_t start = 0;
    // The loop also stops at at == size so that the last item is pushed. Empty text gives one
    // empty item, and `a,,b` gives `a`, `` and `b`; items keep their quotes.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] == '"')
            quoted = !quoted;
        if (at == text.size() || (text[at] == ',' && !quoted)) {
            items.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    return items;
}

std::optional<std::time_t> signer_time(std::string_view text)
{
    // A trailing Z or z selects timegm (UTC). Otherwise mktime reads the fields as local time, and
    // tm_isdst -1 lets the C library settle daylight saving.
    const bool utc = text.ends_with('Z') || text.ends_with('z');
    if (utc)
        text.remove_suffix(1);
    if ((text.size() != 8 && text.size() != 12 && text.size() != 14) ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Fields the text does not give keep these defaults. An 8-digit text fills year, month and day
    // only, giving 00:00:00. The length check above makes the 4,2,2,2,2,2 steps end exactly at the
    // text's end.
    int parts[6] = {0, 1, 1, 0, 0, 0};
    static constexpr std::size_t kWidths[] = {4, 2, 2, 2, 2, 2};
    for (std::size_t i = 0, at = 0; at < text.size(); at += kWidths[i++])
        std::from_chars(text.data() + at, text.data() + at + kWidths[i], parts[i]);
    // Each field is checked against its own range only.
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 ||
        parts[4] > 59 || parts[5] > 59)
        return std::nullopt;
    std::tm when{};
    when.tm_year = parts[0] - 1900;
    when.tm_mon = parts[1] - 1;
    when.tm_mday = parts[2];
    when.tm_hour = parts[3];
    when.tm_min = parts[4];
    when.tm_sec = parts[5];
    when.tm_isdst = -1;
    return utc ? timegm(&when) : std::mktime(&when);
}

// '*' any run of characters, '?' any one; the last '*' seen takes one more character each time
// the rest fails to match, so a pattern costs at most its length times the text's.
bool glob_match(std::string_view pattern, std::string_view text)
{
    // `star` is the last '*' seen in the pattern and `star_text` the text position it last resumed
    // from. When `star` is npos, the first mismatch fails.
    std::size_t p = 0, t = 0, star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up, so the match holds only when the rest of the pattern is all '*': `rel*`
    // matches `rel`.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The options of a line; a message when one is unknown or malformed.
std::optional<std::string> take_options(std::string_view options, AllowedSigner& signer)
{
    // Each item is name or name=value, with one pair of quotes stripped from the value.
    // cert-authority must stand bare and the other three need a value; any other form is refused
    // as unknown.
    for (std::string_view option : comma_list(options)) {
        const std::size_t equals = option.find('=');
        const std::string_view name = option.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view()
                                           : unquoted(option.substr(equals + 1));
        if (name == "cert-authority" && equals == std::string_view::npos) {
            signer.cert_authority = true;
        } else if (name == "namespaces" && equals != std::string_view::npos) {
            // emplace() replaces any earlier list, so a second namespaces option wins. An empty
            // value still yields one empty pattern, which matches only an empty namespace.
            signer.namespaces.emplace();
            for (std::string_view pattern : comma_list(value))
                signer.namespaces->emplace_back(pattern);
        } else if ((name == "valid-after" || name == "valid-before") &&
                   equals != std::string_view::npos) {
            const std::optional<std::time_t> when = signer_time(value);
            if (!when)
                return "the time of " + std::string(name) +
                       " is not YYYYMMDD[HHMM[SS]][Z]: " + std::string(value).substr(0, 40);
            (name == "valid-after" ? signer.valid_after : signer.valid_before) = when;
        } else {
            return "unknown option \"" + std::string(option).substr(0, 40) + "\"";
        }
    }
    return std::nullopt;
}

bool is_key_type(std::string_view word)
{
    // Only the name is checked here, and it decides whether the second word is options or a key
    // type; parse_ssh_public_key decides later whether the kind reads.
    return word == "ssh-ed25519" || word == "ssh-rsa" || word.starts_with("ecdsa-sha2-") ||
           word.starts_with("sk-") || word.find("-cert-v01@openssh.com") != std::string_view::npos;
}

// With `ops namespaces="rel*" ssh-ed25519 KEY me`, principals is `ops`, the options set
// namespaces, the type is ssh-ed25519 and the key is KEY. Whatever follows the key, here `me`, is
// never read.
std::optional<std::string> take_line(std::string_view rest, AllowedSigner& signer)
{
    const auto principals = next_word(rest);
    auto word = next_word(rest);
    if (!principals || !word)
        return "the line is not PRINCIPALS [OPTIONS] KEYTYPE KEY";
    // The principals stay one string; their comma-separated names are not split.
    signer.principals = unquoted(*principals);
    if (!is_key_type(*word)) {
        if (const auto problem = take_options(*word, signer))
            return problem;
        word = next_word(rest);
        if (!word)
            return "the line names no key";
    }
    const auto key = next_word(rest);
    if (!key)
        return "the line names no key after its type " + std::string(*word).substr(0, 40);
    const std::optional<SshPublicKey> parsed = parse_ssh_public_key(*word, *key);
    if (!parsed)
        return "the " + std::string(*word).substr(0, 40) +
               " key does not read: it is damaged, or of a kind that releases do not take (use "
               "an Ed25519, RSA or ECDSA key)";
    signer.key = *parsed;
    return std::nullopt;
}

std::string time_text(std::time_t when)
{
    char text[32] = {};
    std::tm parts{};
    gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

} // namespace

SignersRead parse_allowed_signers(std::string_view text)
{
    if (text.size() > kSignersTextLimit)
        return {std::nullopt,
                "the file is longer than " + std::to_string(kSignersTextLimit) + " bytes"};
    std::vector<AllowedSigner> signers;
    for (int line = 1; !text.empty(); ++line) {
        // find gives npos when no '\n' follows, so min keeps end at the text's size and a last
        // line without a newline is still read.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view content = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Lines ending in CRLF lose their '\r'.
        if (content.ends_with('\r'))
            content.remove_suffix(1);
        const std::size_t first = content.find_first_not_of(" \t");
        if (first == std::string_view::npos || content[first] == '#')
            continue;
        // Blank and comment lines are counted too, so a message names the line as an editor
        // numbers it.
        AllowedSigner signer{.line = line};
        // One bad line discards every entry: `signers` comes back empty-handed with the message.
        if (const auto problem = take_line(content, signer))
            return {std::nullopt, "line " + std::to_string(line) + ": " + *problem};
        signers.push_back(std::move(signer));
    }
    return {std::move(signers), {}};
}

Trust trust_of(const std::vector<AllowedSigner>& signers, const SshPublicKey& key,
               std::string_view name_space, std::time_t now)
{
    Trust trust;
    for (const AllowedSigner& signer : signers) {
        if (signer.key != key)
            continue;
        const std::string who =
            "the key of " + signer.principals + " (line " + std::to_string(signer.line) + ")";
        // Only the first failing check of an entry is kept, and a later entry with the same key
        // may still trust it. If none does, the refusal returned is that of the last matching
        // entry.
        if (signer.cert_authority)
            trust.refusal = who + " is trusted only to sign certificates";
        else if (signer.namespaces &&
                 std::none_of(signer.namespaces->begin(), signer.namespaces->end(),
                              [&](const std::string& p) { return glob_match(p, name_space); }))
            trust.refusal = who + " is not trusted to sign " + std::string(name_space);
        else if (signer.valid_after && now < *signer.valid_after)
            trust.refusal = who + " is trusted only from " + time_text(*signer.valid_after);
        else if (signer.valid_before && now >= *signer.valid_before)
            trust.refusal = who + " was trusted only until " + time_text(*signer.valid_before);
        else
            return {&signer, {}};
    }
    // An empty refusal tells callers that no line names the key at all.
    return trust;
}
