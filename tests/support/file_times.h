#pragma once
// Times for files in tests: a local calendar time, and a file's last-write time set to it.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

inline std::time_t local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

inline void set_write_time(const std::string& path, std::time_t time)
{
    std::error_code error;
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(time)),
        error);
    ASSERT_FALSE(error) << error.message();
}
