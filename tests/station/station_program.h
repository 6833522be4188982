/*
 * Runs the built kestrin-station in a given folder and collects its exit code and both output
 * streams, then reads back the files, lines and records it left there. start_station and
 * finish_station are separate so that a test can read output or send a signal while the program
 * runs; run_station does both in one call. The folder setup writes the loader settings, the script
 * and an image, and each simulated unit gets its own pseudo-terminal.
 */
#pragma once
// What the tests of the real kestrin-station share: running it, reading what it wrote, and a
// station folder whose units are simulators on pseudo-terminals.

#include "kestrin_build_paths.h"
#include "station/records/records.h"
#include "tests/support/temp_dir.h"
#include "tests/unit-sim/sim_process.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

struct StationResult {
    int exit_code = -1;
    std::string out, err;
};

inline void start_station(QProcess& process, const std::string& dir, const QStringList& args)
{
    process.setWorkingDirectory(QString::fromStdString(dir));
    process.start(KESTRIN_BUILD_DIR "/kestrin-station", args);
}

inline StationResult finish_station(QProcess& process)
{
    StationResult result;
    // Waits up to 400 seconds, then kills; the second wait gives a killed process time to be
    // reaped.
    if (!process.waitForFinished(400000))
        process.kill();
    process.waitForFinished(5000);
    // A crash or kill reports -1, so a test expecting 0, 1 or 2 fails instead of reading a stale
    // code.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Only output not yet read by the caller is returned, which is why tests that polled append it
    // to what they already hold.
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

inline StationResult run_station(const std::string& dir, const QStringList& args)
{
    QProcess process;
    start_station(process, dir, args);
    return finish_station(process);
}

inline std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, so text ending in one adds no empty last line; blank lines
    // inside the text are kept.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of one unit's changes, before the empty line that opens the table.
inline std::vector<std::string> lines_of_unit(const std::string& out, const std::string& unit)
{
    std::vector<std::string> lines;
    // With no empty line, the whole output is searched; for unit "W1" the line "W1 present" gives
    // "present".
    for (const std::string& line : lines_of(out.substr(0, out.find("\n\n"))))
        if (line.starts_with(unit + " "))
            lines.push_back(line.substr(unit.size() + 1));
    return lines;
}

inline std::vector<FlashRecord> all_records(const std::string& path)
{
    QString error;
    const auto store = open_record_store(path, error);
    // A store that fails to open or read gives an empty vector and a failed expectation.
    std::optional<std::vector<FlashRecord>> all = store ? store->readAll() : std::nullopt;
    EXPECT_TRUE(all) << error.toStdString();
    return all.value_or(std::vector<FlashRecord>{});
}

inline std::string station_folder(const TempWorkDir& dir, const std::string& script)
{
    dir.write("LoaderDefault.ini",
              "Port=COM2\nBaud=115200\nDataBits=8\nParity=0\nStopBits=1\nScript=flash.sld\n"
              "Reserved=\nMode=Automatic\n");
    dir.write("flash.sld", script);
    // Byte i is i*7 mod 253, so byte 40 is 280 mod 253, which is 27.
    std::string image(6000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 % 253);
    return dir.write("image.bin", image);
}

inline const std::string kFlashScript =
    "_TC \"^M\"\n_LF image.bin\n_LA 0x10000\n_LV V1\n_LD\n_FI\n";

inline std::unique_ptr<SimProcess> sim_at(const TempWorkDir& dir, const std::string& unit,
                                          std::vector<std::string> faults)
{
    // Each unit's terminal is <unit>.tty in the folder, the path line.ini names; faults follow as
    // extra simulator arguments.
    std::vector<std::string> args{"--pty", dir.path(unit + ".tty"), "--save-dir",
                                  dir.path(unit + "-saved")};
    args.insert(args.end(), faults.begin(), faults.end());
    auto sim = std::make_unique<SimProcess>(args);
    EXPECT_TRUE(sim->started()) << sim->errors();
    return sim;
}
