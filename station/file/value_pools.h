#pragma once
// The values a station gives each unit: the [values] section of its station file, one line per
// value, each a pool the units draw from.
//
//   [values]
//   SERIAL=count SN000001..SN999999   the text's trailing decimal number counts up from the first
//                                     to the last, its width kept (at most 18 digits); whatever
//                                     stands before the number is the same in both
//   MAC=count 02:00:5E:10:00:00..02:00:5E:10:FF:FF
//                                     six or eight groups of two hexadecimal digits, separated by
//                                     ':' or '-', count up as one hexadecimal number, written in
//                                     the form of the first (its separator; lower-case letters
//                                     when it has those and no capitals)
//   KEY=list keys.txt                 one value a line of a file in the station folder, in the
//                                     order of the file; blank lines are skipped, a value listed
//                                     twice is refused
//   SERIAL=scan                       the serial scanned (or given with --serial) before the unit
//                                     starts, as require_serial=true asks for
//
// A NAME is what the script writes as ${NAME} (script/script_values.h); every value is 1 to 64
// printable ASCII characters. ValuePool is one line read: its definition() is the text the store
// keeps to know the pool by (a list's names the count of its values and their SHA-256, so that a
// changed file is a new definition), and at(i) its values by index from 0. Pure, but for the read
// of a list's file.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class PoolKind { count, list, scan };

class ValuePool {
public:
    // The pool of the line NAME=SPEC of a station file in `folder`; or why it is none.
    static std::variant<ValuePool, std::string> read(const std::string& name, std::string_view spec,
                                                     const std::string& folder);

    const std::string& name() const { return name_; }
    PoolKind kind() const { return kind_; }
    const std::string& definition() const { return definition_; }
    // How many values it holds (a scanned pool: none of its own).
    std::uint64_t size() const;
    // Its value at `index` (below size()).
    std::string at(std::uint64_t index) const;
    // Whether `value` is one of its values.
    bool holds(std::string_view value) const;
    std::string last() const { return at(size() - 1); }

    bool operator==(const ValuePool&) const = default;

private:
    std::string name_, definition_;
    PoolKind kind_ = PoolKind::scan;
    // count: the text before the number, the number's first and last, its digits and base
    std::string prefix_;
    std::uint64_t first_ = 0, last_ = 0;
    int width_ = 0;
    bool hexadecimal_ = false, lower_case_ = false;
    char separator_ = ':';
    int groups_ = 0;
    // list
    std::vector<std::string> values_, sorted_;
};
