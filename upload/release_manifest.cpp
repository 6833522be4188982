/*
 * Reads and writes release manifests: a text whose first line is the format line and whose other
 * lines are FIELD: VALUE, each ended by a line feed. ManifestParser walks the text one line at a
 * time and counts lines for its error messages. It records the first line of every field except
 * image in seen_, so that a repeat can be refused. The config, script and image lines become
 * ReleaseFile entries, which are sorted by role once the whole text has been read.
 * format_release_manifest writes a manifest back in the order the parser accepts, and
 * valid_release_date and safe_release_path are also usable on their own.
 */
#include "upload/release_manifest.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace {

// The index into this table is cast to a ReleaseRole in takeLine, and a ReleaseRole indexes it in
// format_release_manifest, so the order must follow the enum's values.
constexpr std::string_view kRoleNames[] = {"config", "script", "image"};

bool is_hex_digest(std::string_view text)
{
    // Only lower-case digits are accepted, the form QByteArray::toHex produces, because digests
    // are later compared as plain strings.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool has_control_character(std::string_view text)
{
    // The char is compared as unsigned, so bytes 0x80 and above (UTF-8 text) pass and only bytes
    // below 0x20 and DEL are refused.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<int64_t> decimal_length(std::string_view text)
{
    // At most 18 digits keeps the value below 10^18, inside int64_t, so from_chars cannot overflow
    // here. Leading zeros are allowed: "007" gives 7.
    int64_t value = 0;
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool valid_made_time(std::string_view text)
{
    // 2026-12-13T20:15:00Z
    return text.size() == 20 && valid_release_date(text.substr(0, 10)) && text[10] == 'T' &&
           text[13] == ':' && text[16] == ':' && text[19] == 'Z' &&
           std::all_of(text.begin() + 11, text.begin() + 19,
                       [](char c) { return c == ':' || (c >= '0' && c <= '9'); }) &&
           text.substr(11, 2) < "24" && text.substr(14, 2) < "60" && text.substr(17, 2) < "60";
}

class ManifestParser {
public:
    ManifestRead parse(std::string_view text);

private:
    bool takeLine(std::string_view line);
    bool takeText(std::string_view field, std::string_view value);
    bool takeFile(ReleaseRole role, std::string_view value);
    // Prefixes the current line number and returns false, so callers can write return fail(...).
    bool fail(std::string message)
    {
        error_ = "line " + std::to_string(line_) + ": " + std::move(message);
        return false;
    }

    ReleaseManifest manifest_;
    // std::less<> lets contains look up a string_view without building a std::string.
    std::map<std::string, int, std::less<>> seen_; // field: its line
    int line_ = 0;
    std::string error_;
};

ManifestRead ManifestParser::parse(std::string_view text)
{
    if (text.empty())
        return {std::nullopt, "the manifest is empty"};
    if (text.size() > kManifestSizeLimit)
        return {std::nullopt,
                "the manifest is longer than " + std::to_string(kManifestSizeLimit) + " bytes"};
    // Every line, the last one included, must end in a line feed. A CRLF manifest is refused,
    // because its '\r' counts as a control character.
    while (!text.empty()) {
        ++line_;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return {std::nullopt, "line " + std::to_string(line_) +
                                      ": the manifest ends without a line feed: it is cut short"};
        if (!takeLine(text.substr(0, end)))
            return {std::nullopt, error_};
        text.remove_prefix(end + 1);
    }
    // No image line is required, but config and script are, so a parsed manifest always has one of
    // each.
    for (std::string_view field : {"product", "name", "made", "config", "script"})
        if (!seen_.contains(field))
            return {std::nullopt, "the manifest has no " + std::string(field) + " line"};
    // The sort is stable, so lines of the same role keep their file order, and all lines end up in
    // kRoleNames order: config, then script, then images.
    std::stable_sort(manifest_.files.begin(), manifest_.files.end(),
                     [](const ReleaseFile& a, const ReleaseFile& b) { return a.role < b.role; });
    return {std::move(manifest_), {}};
}

bool ManifestParser::takeLine(std::string_view line)
{
    if (line.size() > kManifestLineLimit)
        return fail("the line is longer than " + std::to_string(kManifestLineLimit) + " bytes");
    if (has_control_character(line))
        return fail("the line holds a control character");
    if (line_ == 1)
        return line == kReleaseFormatLine ||
               fail("the first line is not \"" + std::string(kReleaseFormatLine) +
                    "\": this is not a release manifest, or one of a format this Kestrin does "
                    "not read");
    // The split is at the first ": ", so the value may itself contain ": ".
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos)
        return fail("the line is not FIELD: VALUE");
    const std::string_view field = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    const auto role = std::find(std::begin(kRoleNames), std::end(kRoleNames), field);
    if (role == std::end(kRoleNames) && field != "product" && field != "name" && field != "made" &&
        field != "valid_until")
        return fail("unknown field \"" + std::string(field) + "\"");
    // Image lines may repeat. Every other field, config and script included, may appear only once,
    // and seen_ keeps the first line number for the message.
    if (field != "image") {
        const auto [earlier, first] = seen_.try_emplace(std::string(field), line_);
        if (!first)
            return fail("a second " + std::string(field) + " line (the first is line " +
                        std::to_string(earlier->second) + ")");
    }
    if (role != std::end(kRoleNames))
        return takeFile(static_cast<ReleaseRole>(role - std::begin(kRoleNames)), value);
    return takeText(field, value);
}

bool ManifestParser::takeText(std::string_view field, std::string_view value)
{
    if (field == "made") {
        if (!valid_made_time(value))
            return fail("made is not a UTC time like 2026-12-13T20:15:00Z");
        manifest_.made = value;
        return true;
    }
    if (field == "valid_until") {
        if (!valid_release_date(value))
            return fail("valid_until is not a date like 2027-06-30");
        manifest_.valid_until = std::string(value);
        return true;
    }
    if (value.empty() || value.size() > kManifestTextLimit)
        return fail(std::string(field) + " is empty or longer than " +
                    std::to_string(kManifestTextLimit) + " bytes");
    (field == "product" ? manifest_.product : manifest_.name) = value;
    return true;
}

bool ManifestParser::takeFile(ReleaseRole role, std::string_view value)
{
    // The path is everything after the second blank, so it may contain blanks: "<digest> 1234
    // images/a b.bin" gives the path "images/a b.bin".
    const std::size_t first_blank = value.find(' ');
    const std::size_t second_blank =
        first_blank == std::string_view::npos ? first_blank : value.find(' ', first_blank + 1);
    if (second_blank == std::string_view::npos)
        return fail("a file's line is SHA256 LENGTH NAME");
    const std::string_view digest = value.substr(0, first_blank);
    const std::optional<int64_t> length =
        decimal_length(value.substr(first_blank + 1, second_blank - first_blank - 1));
    const std::string_view path = value.substr(second_blank + 1);
    if (!is_hex_digest(digest))
        return fail("the SHA-256 is not 64 lower-case hexadecimal digits");
    if (!length)
        return fail("the length is not a count of bytes");
    if (!safe_release_path(path))
        return fail("\"" + std::string(path) +
                    "\" is not a file of the station folder: a release names files by their "
                    "path inside it, without \"..\"");
    // A path may appear only once across all roles, so a config listed again as an image is
    // refused.
    for (const ReleaseFile& file : manifest_.files)
        if (file.path == path)
            return fail(std::string(path) + " is listed twice");
    manifest_.files.push_back({role, std::string(digest), *length, std::string(path)});
    return true;
}

} // namespace

bool valid_release_date(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    int year = 0, month = 0, day = 0;
    // from_chars must consume exactly count characters. The sign test refuses a leading '-', which
    // from_chars accepts for int, and also '+'.
    const auto number = [&text](std::size_t at, std::size_t count, int& value) {
        const auto end = text.data() + at + count;
        const auto [ptr, error] = std::from_chars(text.data() + at, end, value);
        return error == std::errc() && ptr == end && text[at] != '+' && text[at] != '-';
    };
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || month < 1 ||
        month > 12 || day < 1)
        return false;
    // February allows 29 here; the leap test then refuses it in other years: 2024-02-29 and
    // 2000-02-29 pass, 2100-02-29 fails.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] && (month != 2 || day <= 28 || leap);
}

bool safe_release_path(std::string_view path)
{
    if (path.empty() || path.front() == '/' || has_control_character(path) ||
        path.find('\\') != std::string_view::npos)
        return false;
    // Splits the path at each '/'. An empty part (from "a//b" or a trailing '/'), "." or ".."
    // refuses the path, so "images/a.bin" passes and "images/../x" fails.
    for (std::size_t at = 0;;) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == path.size())
            return true;
        at = end + 1;
    }
}

bool ReleaseManifest::listsImage(std::string_view sha256) const
{
    // Any image line with that digest matches, whatever its path.
    return std::any_of(files.begin(), files.end(), [sha256](const ReleaseFile& file) {
        return file.role == ReleaseRole::image && file.sha256 == sha256;
    });
}

const ReleaseFile& ReleaseManifest::fileOf(ReleaseRole role) const
{
    // Returns the earliest line of the role, since the sort keeps file order within a role.
    return *std::find_if(files.begin(), files.end(),
                         [role](const ReleaseFile& file) { return file.role == role; });
}

ManifestRead parse_release_manifest(std::string_view text)
{
    return ManifestParser().parse(text);
}

std::string format_release_manifest(const ReleaseManifest& m)
{
    // The fields are written in the order the parser accepts them, and valid_until appears only
    // when it is set.
    std::string text = std::string(kReleaseFormatLine) + "\nproduct: " + m.product +
                       "\nname: " + m.name + "\nmade: " + m.made + "\n";
    if (m.valid_until)
        text += "valid_until: " + *m.valid_until + "\n";
    for (const ReleaseFile& file : m.files)
        text += std::string(kRoleNames[static_cast<int>(file.role)]) + ": " + file.sha256 + " " +
                std::to_string(file.length) + " " + file.path + "\n";
    return text;
}
