// The Windows side of opening files: device names, a folder, a name beyond the code page, and the
// file's stamp and local time.

#include "app/regular_file.h"
#include "upload/image_file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace {

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

// No COM name: under Wine it could reach a serial device of the machine.
TEST(RegularFileOnWindows, DeviceNamesAndFoldersDoNotOpen)
{
    const auto folder = std::filesystem::temp_directory_path() / "kestrin-regular-file-test";
    std::filesystem::create_directories(folder);
    for (const std::string& name :
         {std::string("NUL"), std::string("\\\\.\\NUL"), std::string("CON"), utf8_of(folder)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(open_regular_file(name));
        EXPECT_FALSE(read_regular_file(name, 16));
    }
    std::filesystem::remove_all(folder);
}

TEST(RegularFileOnWindows, ANameOutsideTheCodePageOpensAndKeepsItsStamp)
{
    const auto path = std::filesystem::temp_directory_path() / u8"kestrin-bild-\u00e4\u20ac.bin";
    std::ofstream(path, std::ios::binary) << "ab\r\n";
    const std::string name = utf8_of(path);
    EXPECT_EQ(read_regular_file(name, 16), std::optional<std::string>("ab\r\n"));

    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                  std::chrono::seconds(1057309508)))); // 2003-07-04 09:05:08 UTC
    const std::optional<ImageStamp> stamp = image_file_stamp(name);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 4);
    EXPECT_EQ(stamp->write_seconds, 1057309508);
    EXPECT_EQ(stamp->write_nanoseconds, 0);
    EXPECT_NE(stamp->inode, 0u);
    EXPECT_EQ(image_file_stamp(name), stamp);
    std::filesystem::remove(path);
}

// The local time comes from the time zone's own rules for the moment, summer time included.
TEST(RegularFileOnWindows, LocalTimeFollowsTheTimeZone)
{
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    std::tm local{};
    ASSERT_TRUE(local_calendar_time(1057309508, local));
    SYSTEMTIME universal{2003, 7, 5, 4, 9, 5, 8, 0};
    SYSTEMTIME expected{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &universal, &expected));
    EXPECT_EQ(local.tm_year, expected.wYear - 1900);
    EXPECT_EQ(local.tm_hour, expected.wHour);
    EXPECT_EQ(local.tm_min, 5);
    EXPECT_FALSE(local_calendar_time(-1, local));
}
