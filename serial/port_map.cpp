/*
 * Reads the KESTRIN_COM<n> entries of an environment: number_after parses the decimal number after
 * a prefix, and com_mapping scans every NAME=value entry for one.
 */
#include "serial/port_map.h"

#include <charconv>
#include <string_view>

#include <cstdlib>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

constexpr std::string_view kMapPrefix = "KESTRIN_COM";

} // namespace

std::optional<int> number_after(std::string_view name, std::string_view prefix)
{
    // An empty suffix, or one longer than 9 characters, gives nothing; 9 digits always fit an int.
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 9)
        return std::nullopt;
    name.remove_prefix(prefix.size());
    int n = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), n);
    // A tail that is not entirely a number, as in KESTRIN_COM1X, does not count as a mapping.
    if (err != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return n;
}

std::vector<std::string> process_environment()
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

ComMapping com_mapping(int n, const std::vector<std::string>& environment)
{
    ComMapping mapping;
    for (const std::string& entry : environment) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        auto number = number_after(std::string_view(entry).substr(0, eq), kMapPrefix);
        if (!number)
            continue;
        mapping.any = true;
        // An empty value still counts as a mapping, which leaves COM n without a path; when n
        // appears twice, the later entry wins.
        if (*number == n && eq + 1 < entry.size())
            mapping.path = entry.substr(eq + 1);
    }
    return mapping;
}
