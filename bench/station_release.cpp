// What the station's check of its release costs a unit: a station folder with a signed release
// (an Ed25519 key made for the run, the signature by ssh-keygen) whose image is 32 KiB (the demo's)
// or 64 MiB. The first check reads and hashes every file; each later one, as before each unit,
// finds the files unchanged by their stamps and verifies the signature again.
//
//   ratio = the check before a unit / that unit's upload at 115200 baud (length / 11520 s)
//
// The target: under 0.001, so that the check never shows in a line's rate. The first check of a
// 64 MiB image is also shown against the hashing rate of sha256sum over the same file, measured
// in this run (target: at least 0.5 of it).
//
//   bench_station_release

#include "station/release/release_check.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kWarmChecks = 200;

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

void write(const QString& path, const std::string& bytes)
{
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

struct Measured {
    double first_s = 0, later_s = 0, sha256sum_s = 0;
};

Measured measure(std::size_t image_bytes)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    write(folder + "/LoaderDefault.ini", "Port=COM1\nScript=flash.sld\n");
    write(folder + "/flash.sld", "_LF image.bin\n_LA 0x10000\n_LV V1\n_LD\n");
    std::string image(image_bytes, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 % 251);
    write(folder + "/image.bin", image);
    run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", folder + "/key"});
    std::ifstream pub((folder + "/key.pub").toStdString());
    std::string type, key;
    pub >> type >> key;
    write(folder + "/signers", "bench " + type + " " + key + "\n");
    const std::time_t now = std::time(nullptr);
    const ReleaseMade made =
        make_release(folder.toStdString(), "flash.sld", {"Bench 1", "VPU", {}}, now);
    write(folder + "/r.release", made.text.value_or(""));
    run("ssh-keygen",
        {"-Y", "sign", "-f", folder + "/key", "-n", "kestrin-release", folder + "/r.release"});

    Measured m;
    ReleaseChecker checker(folder.toStdString(), "flash.sld", (folder + "/r.release").toStdString(),
                           (folder + "/signers").toStdString());
    QElapsedTimer clock;
    clock.start();
    const ReleaseVerdict first = checker.check(now);
    m.first_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!first.release)
        std::fprintf(stderr, "the release does not check: %s\n", first.problem.c_str());
    clock.restart();
    for (int i = 0; i < kWarmChecks; ++i)
        checker.check(now);
    m.later_s = static_cast<double>(clock.nsecsElapsed()) / 1e9 / kWarmChecks;
    clock.restart();
    run("sha256sum", {folder + "/image.bin"});
    m.sha256sum_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return m;
}

} // namespace

int main()
{
    std::printf("%-8s %12s %14s %12s %12s\n", "image", "first check", "before a unit", "upload",
                "ratio");
    for (const auto& [label, bytes] :
         {std::pair{"32 KiB", std::size_t{32} << 10}, std::pair{"64 MiB", std::size_t{64} << 20}}) {
        const Measured m = measure(bytes);
        const double upload_s = static_cast<double>(bytes) / 11520.0;
        std::printf("%-8s %10.2f ms %12.3f ms %10.0f s %12.7f\n", label, m.first_s * 1e3,
                    m.later_s * 1e3, upload_s, m.later_s / upload_s);
        if (bytes > (1 << 20))
            std::printf("first check of %s against sha256sum of its image: %.2f (%.0f ms)\n", label,
                        m.sha256sum_s / m.first_s, m.sha256sum_s * 1e3);
    }
    return 0;
}
