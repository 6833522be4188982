// The pools of a station file's [values]: how each form counts and lists, and the one message
// that names what is wrong with a line.

#include "station/file/station_file.h"
#include "station/file/value_pools.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

ValuePool pool_of(const std::string& name, const std::string& spec, const std::string& folder)
{
    auto read = ValuePool::read(name, spec, folder);
    if (const auto* problem = std::get_if<std::string>(&read))
        ADD_FAILURE() << spec << ": " << *problem;
    return std::get_if<ValuePool>(&read) ? std::get<ValuePool>(read) : ValuePool{};
}

std::string problem_of(const std::string& name, const std::string& spec, const std::string& folder)
{
    auto read = ValuePool::read(name, spec, folder);
    return std::get_if<std::string>(&read) ? std::get<std::string>(read) : "read";
}

} // namespace

TEST(ValuePools, CountsKeepTheirFormAndListsTheirOrder)
{
    TempWorkDir dir;
    dir.write("keys.txt", "K-3\r\n\nK-1\nK-2");
    const struct {
        std::string spec;
        std::uint64_t size;
        std::vector<std::string> values; // at 0, 1 and the last
        std::vector<std::string> held, not_held;
    } cases[] = {
        {"count SN000001..SN999999",
         999999,
         {"SN000001", "SN000002", "SN999999"},
         {"SN000500"},
         {"SN1000000", "SN00001", "sn000001", "SN000000", "XSN000001"}},
        {"count 07..12", 6, {"07", "08", "12"}, {"09"}, {"06", "13", "9", "7"}},
        {"count 02:00:5E:10:00:FE..02:00:5E:10:01:FF",
         258,
         {"02:00:5E:10:00:FE", "02:00:5E:10:00:FF", "02:00:5E:10:01:FF"},
         {"02:00:5e:10:01:00"},
         {"02-00-5E-10-01-00", "02:00:5E:10:02:00"}},
        {"count 0a-00-00-00-00-00-00-ff..0a-00-00-00-00-00-01-00",
         2,
         {"0a-00-00-00-00-00-00-ff", "0a-00-00-00-00-00-01-00", "0a-00-00-00-00-00-01-00"},
         {},
         {}},
        {"list keys.txt", 3, {"K-3", "K-1", "K-2"}, {"K-1"}, {"K-4", ""}},
    };
    for (const auto& c : cases) {
        const ValuePool pool = pool_of("V", c.spec, dir.path());
        EXPECT_EQ(pool.size(), c.size) << c.spec;
        EXPECT_EQ(pool.at(0), c.values[0]) << c.spec;
        EXPECT_EQ(pool.at(1), c.values[1]) << c.spec;
        EXPECT_EQ(pool.last(), c.values[2]) << c.spec;
        for (const std::string& value : c.held)
            EXPECT_TRUE(pool.holds(value)) << c.spec << " " << value;
        for (const std::string& value : c.not_held)
            EXPECT_FALSE(pool.holds(value)) << c.spec << " " << value;
    }
    EXPECT_EQ(pool_of("V", "list keys.txt", dir.path()).definition(),
              "list keys.txt 3 " // the file's SHA-256: a changed file is a new definition
              "b908094f131bca6987befd6c389cf9faeae61692ec24e8ac905ea1b17a2362ea");
    EXPECT_EQ(pool_of("SERIAL", "scan", dir.path()).kind(), PoolKind::scan);
}

TEST(ValuePools, EachFaultIsNamed)
{
    TempWorkDir dir;
    dir.write("twice.txt", "A\nB\nA\n");
    dir.write("bad.txt", "A\nB C\tD\n");
    dir.write("empty.txt", "\n\n");
    const std::string f = dir.path();
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"SERIAL", "count SN9..SN1"}, "SERIAL: SN1 comes before SN9"},
        {{"SERIAL", "count SN01..SN100"},
         "SERIAL: SN01 and SN100 differ in more than their number, or in its width"},
        {{"SERIAL", "count AB01..XY99"},
         "SERIAL: AB01 and XY99 differ in more than their number, or in its width"},
        {{"SERIAL", "count SN..SN"}, "SERIAL: SN does not end in a number of 1 to 18 digits"},
        {{"SERIAL", "count 1234567890123456789..9999999999999999999"},
         "SERIAL: 1234567890123456789 does not end in a number of 1 to 18 digits"},
        {{"SERIAL", "count SN1"}, "SERIAL=count wants FIRST..LAST, for example SN000001..SN999999"},
        {{"MAC", "count 02:00:5E:10:00:00..02-00-5E-10-FF-FF"},
         "MAC: 02:00:5E:10:00:00 and 02-00-5E-10-FF-FF are not written alike"},
        {{"KEY", "list twice.txt"}, f + "/twice.txt line 3: A is listed twice (first on line 1)"},
        {{"KEY", "list bad.txt"},
         f + "/bad.txt line 2: a value holds printable ASCII characters only; character 4 is "
             "not one"},
        {{"KEY", "list empty.txt"}, "KEY: " + f + "/empty.txt lists no values"},
        {{"KEY", "list ../keys.txt"}, "KEY: the list ../keys.txt is outside the station folder"},
        {{"KEY", "list missing.txt"},
         "KEY: " + f + "/missing.txt cannot be read (missing, not a regular file, or over 64 MiB)"},
        {{"MAC", "scan"}, "only SERIAL is scanned; MAC needs count or list"},
        {{"MAC", "random"}, "MAC must be count FIRST..LAST, list FILE or scan"},
        {{"9LIVES", "scan"},
         "the value name '9LIVES' is a letter or '_' followed by letters, "
         "digits and '_' (at most 32)"},
    };
    for (const auto& [line, message] : cases)
        EXPECT_EQ(problem_of(line.first, line.second, f), message) << line.second;
}

TEST(ValuePools, TheStationFileGivesThemInOrderAndScansItsSerialOnce)
{
    TempWorkDir dir;
    dir.write("LoaderDefault.ini", "Port=COM3\nBaud=38400\nDataBits=8\nParity=0\nStopBits=1\n"
                                   "Script=flash.sld\nReserved=\nMode=Automatic\n");
    dir.write("flash.sld", "_FI\n");
    const std::string units = "[units]\nA1=/dev/ttyUSB0\n";
    const StationFileResult read = read_station_file(dir.write(
        "a.ini",
        units + "[values]\nSERIAL=scan\nMAC=count 02:00:00:00:00:00..02:00:00:00:00:09\n"));
    ASSERT_TRUE(read.settings) << read.error;
    EXPECT_TRUE(read.settings->require_serial);
    ASSERT_EQ(read.settings->values.size(), 2u);
    EXPECT_EQ(read.settings->values[1].name(), "MAC");

    const std::pair<std::string, std::string> faults[] = {
        {"[station]\nrequire_serial=true\n" + units + "[values]\nSERIAL=count 1..9\n",
         "b.ini line 2: require_serial=true asks for a scanned serial, but [values] gives "
         "SERIAL=count: keep one of the two"},
        {units + "[values]\nSERIAL=count 1..9\nSERIAL=count 1..9\n",
         "b.ini line 5: 'SERIAL' is given twice (first on line 4)"},
        {units + "[values]\nMAC=count 1..\n", "b.ini line 4: MAC: : a value is not empty"},
    };
    for (const auto& [text, message] : faults) {
        const StationFileResult fault = read_station_file(dir.write("b.ini", text));
        EXPECT_FALSE(fault.settings);
        EXPECT_EQ(fault.error, dir.path(message.substr(0, message.find(' '))) +
                                   message.substr(message.find(' ')));
    }
}
