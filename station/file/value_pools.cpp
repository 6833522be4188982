/*
 * Parses a [values] spec into a ValuePool and answers how many values the pool holds, which value
 * is at an index, and whether a given text belongs to it. A count pool stores only its first and
 * last numbers and how to write them (a prefix and zero-padded width, or hexadecimal groups with a
 * separator and a case), so at() and holds() build or parse the text from the number. A list pool
 * keeps the file's values in file order for at() and a sorted copy for holds(). A scan pool holds
 * nothing: its size is 0 and holds() is false.
 */
#include "station/file/value_pools.h"

#include "app/regular_file.h"
#include "script/script_values.h"

#include <QCryptographicHash>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

// 64 << 20 bytes is 64 MiB, the cap on a list file.
constexpr std::size_t kMaxListFileBytes = 64 << 20;
// Numbers of at most 18 digits stay below 10^18, which fits in 64 bits, so decimal() cannot
// overflow.
constexpr int kMaxDecimalDigits = 18;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_digit(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An address as groups of two hexadecimal digits: its number, separator and group count.
struct HexAddress {
    std::uint64_t number = 0;
    char separator = ':';
    int groups = 0;
};

std::optional<HexAddress> hex_address(std::string_view text)
{
    // 17 characters is six groups (02:00:5E:10:00:00) and 23 is eight; (size + 1) / 3 gives 6 or
    // 8. Eight groups of two hex digits are 64 bits, so number cannot overflow.
    if (text.size() != 17 && text.size() != 23)
        return std::nullopt;
    HexAddress address{.separator = text[2], .groups = static_cast<int>((text.size() + 1) / 3)};
    if (address.separator != ':' && address.separator != '-')
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every third character, at index 2, 5, 8 and so on, must be the separator found at index
        // 2; all the others are hex digits shifted into number.
        if (i % 3 == 2) {
            if (text[i] != address.separator)
                return std::nullopt;
            continue;
        }
        const int digit = hex_digit(text[i]);
        if (digit < 0)
            return std::nullopt;
        address.number = address.number * 16 + static_cast<std::uint64_t>(digit);
    }
    return address;
}

// A text's trailing decimal number: the text before it and the number's digits.
std::pair<std::string_view, std::string_view> trailing_number(std::string_view text)
{
    // For example 'SN000123' splits into 'SN' and '000123', and a text that ends in no digit gives
    // an empty number.
    std::size_t start = text.size();
    while (start > 0 && is_digit(text[start - 1]))
        --start;
    return {text.substr(0, start), text.substr(start)};
}

std::uint64_t decimal(std::string_view digits)
{
    std::uint64_t number = 0;
    for (char c : digits)
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    return number;
}

bool inside(const fs::path& relative)
{
    // 'lists/a.txt' and 'x/../a.txt' pass; '../a.txt', '/etc/a' and an empty path fail.
    const fs::path normal = relative.lexically_normal();
    return relative.is_relative() && !normal.empty() && *normal.begin() != "..";
}

} // namespace

std::variant<ValuePool, std::string> ValuePool::read(const std::string& name, std::string_view spec,
                                                     const std::string& folder)
{
    if (!is_value_name(name))
        return "the value name '" + name +
               "' is a letter or '_' followed by letters, digits and '_' (at most " +
               std::to_string(kMaxValueNameLength) + ")";
    ValuePool pool;
    pool.name_ = name;
    // The kind is the spec's first word; everything after the first blank is its argument, which
    // may itself hold blanks.
    const std::size_t blank = spec.find(' ');
    const std::string_view kind = spec.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : spec.substr(blank + 1);
    // 'scan' takes no argument: 'scan x' falls through to the final message.
    if (kind == "scan" && rest.empty()) {
        if (name != "SERIAL")
            return "only SERIAL is scanned; " + name + " needs count or list";
        pool.definition_ = "scan";
        return pool;
    }
    if (kind == "count") {
        const std::size_t dots = rest.find("..");
        if (dots == std::string_view::npos)
            return name + "=count wants FIRST..LAST, for example SN000001..SN999999";
        const std::string_view first = rest.substr(0, dots), last = rest.substr(dots + 2);
        // Both ends must be valid values on their own before either is read as an address or a
        // number.
        for (const std::string_view end : {first, last})
            if (const auto problem = value_problem(end))
                return name + ": " + std::string(end) + ": " + *problem;
        const auto first_address = hex_address(first), last_address = hex_address(last);
        // A hexadecimal count needs both ends to read as addresses; if only one does, both are
        // read as a prefix and a trailing number instead.
        if (first_address && last_address) {
            if (first_address->separator != last_address->separator ||
                first_address->groups != last_address->groups)
                return name + ": " + std::string(first) + " and " + std::string(last) +
                       " are not written alike";
            pool.hexadecimal_ = true;
            pool.first_ = first_address->number;
            pool.last_ = last_address->number;
            pool.separator_ = first_address->separator;
            pool.groups_ = first_address->groups;
            // Lower case is chosen only when first holds a lowercase a to f and no uppercase
            // letter; all-digit and mixed-case addresses print in upper case.
            pool.lower_case_ = first.find_first_of("abcdef") != std::string_view::npos &&
                               first.find_first_of("ABCDEF") == std::string_view::npos;
        } else {
            const auto [prefix, digits] = trailing_number(first);
            const auto [last_prefix, last_digits] = trailing_number(last);
            if (digits.empty() || digits.size() > kMaxDecimalDigits)
                return name + ": " + std::string(first) + " does not end in a number of 1 to " +
                       std::to_string(kMaxDecimalDigits) + " digits";
            // For example SN1..SN10 is refused, because the ends' numbers differ in width.
            if (prefix != last_prefix || digits.size() != last_digits.size())
                return name + ": " + std::string(first) + " and " + std::string(last) +
                       " differ in more than their number, or in its width";
            // SN000001..SN999999 gives prefix 'SN', width 6, first 1 and last 999999.
            pool.prefix_ = prefix;
            pool.width_ = static_cast<int>(digits.size());
            pool.first_ = decimal(digits);
            pool.last_ = decimal(last_digits);
        }
        if (pool.last_ < pool.first_)
            return name + ": " + std::string(last) + " comes before " + std::string(first);
        // size() is last_ - first_ + 1, which would wrap to 0 for a range of all 2^64 numbers
        // (eight groups 00 to FF), so that range is refused.
        if (pool.last_ - pool.first_ == UINT64_MAX)
            return name + ": the range holds more values than can be counted";
        pool.kind_ = PoolKind::count;
        // definition_ restates the spec in a fixed form whose first word is the kind, which
        // station_file quotes.
        pool.definition_ = "count " + std::string(first) + ".." + std::string(last);
        return pool;
    }
    if (kind == "list" && !rest.empty()) {
        if (!inside(fs::path(rest)))
            return name + ": the list " + std::string(rest) + " is outside the station folder";
        const std::string path = (fs::path(folder) / rest).string();
        const std::optional<std::string> text = read_regular_file(path, kMaxListFileBytes);
        if (!text || text->size() > kMaxListFileBytes)
            return name + ": " + path + " cannot be read (missing, not a regular file, or over " +
                   std::to_string(kMaxListFileBytes >> 20) + " MiB)";
        // line_of maps each value to its first line: it reports a duplicate with both line numbers
        // and, being ordered, gives sorted_ its order for binary_search.
        std::map<std::string, int> line_of;
        std::string_view lines = *text;
        for (int number = 1; !lines.empty(); ++number) {
            const std::size_t end = lines.find('\n');
            std::string_view value = lines.substr(0, end);
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
            // A trailing CR is dropped so CRLF files read like LF ones; blank lines are skipped
            // but still counted, so line numbers match the file.
            if (value.ends_with('\r'))
                value.remove_suffix(1);
            if (value.empty())
                continue;
            const std::string where = path + " line " + std::to_string(number) + ": ";
            if (const auto problem = value_problem(value))
                return where + *problem;
            const auto [first, added] = line_of.emplace(value, number);
            if (!added)
                return where + std::string(value) + " is listed twice (first on line " +
                       std::to_string(first->second) + ")";
            pool.values_.emplace_back(value);
        }
        for (const auto& [value, number] : line_of)
            pool.sorted_.push_back(value);
        if (pool.values_.empty())
            return name + ": " + path + " lists no values";
        pool.kind_ = PoolKind::list;
        // The definition holds the list's file name, its value count and the SHA-256 of the file's
        // whole text, so any edit to the file gives a different definition.
        pool.definition_ =
            "list " + std::string(rest) + " " + std::to_string(pool.values_.size()) + " " +
            QCryptographicHash::hash(QByteArray::fromStdString(*text), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        return pool;
    }
    return name + " must be count FIRST..LAST, list FILE or scan";
}

std::uint64_t ValuePool::size() const
{
    switch (kind_) {
    case PoolKind::count:
        // This cannot wrap, since read refuses a range of 2^64 values.
        return last_ - first_ + 1;
    case PoolKind::list:
        return values_.size();
    case PoolKind::scan:
        break;
    }
    return 0;
}

std::string ValuePool::at(std::uint64_t index) const
{
    // index must be below size(). For a count it is an offset from first_; for example index 41 of
    // SN000001..SN999999 is 42, written SN000042.
    if (kind_ == PoolKind::list)
        return values_[index];
    const std::uint64_t number = first_ + index;
    if (!hexadecimal_) {
        const std::string digits = std::to_string(number);
        // The padding never goes negative, because first_ + index stays within last_, which has
        // width_ digits.
        return prefix_ + std::string(static_cast<std::size_t>(width_) - digits.size(), '0') +
               digits;
    }
    const char* const digits = lower_case_ ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    // Bytes are written from the most significant group down, so 0x02005E100000 with six groups
    // and ':' gives 02:00:5E:10:00:00.
    for (int group = groups_ - 1; group >= 0; --group) {
        const auto byte = static_cast<unsigned>((number >> (8 * group)) & 0xff);
        text += digits[byte >> 4];
        text += digits[byte & 15];
        if (group > 0)
            text += separator_;
    }
    return text;
}

bool ValuePool::holds(std::string_view value) const
{
    switch (kind_) {
    case PoolKind::list:
        // A list matches whole strings only, found by binary_search in the sorted copy.
        return std::binary_search(sorted_.begin(), sorted_.end(), value);
    case PoolKind::scan:
        return false;
    case PoolKind::count:
        break;
    }
    // A hexadecimal count holds only addresses with the same separator and group count; case is
    // not compared, so 02:00:5e:10:00:01 belongs to an upper-case pool.
    if (hexadecimal_) {
        const auto address = hex_address(value);
        return address && address->separator == separator_ && address->groups == groups_ &&
               address->number >= first_ && address->number <= last_;
    }
    const auto [prefix, digits] = trailing_number(value);
    // A decimal value needs the same prefix and exactly width_ digits, so SN42 is not in
    // SN000001..SN999999 although 42 is in range.
    if (prefix != prefix_ || digits.size() != static_cast<std::size_t>(width_))
        return false;
    const std::uint64_t number = decimal(digits);
    return number >= first_ && number <= last_;
}
