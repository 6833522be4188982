// Station scaling: UNITS simulated units (16 unless given), each on its own pseudo-terminal paced
// at 115200 baud and each taking an image (256 KiB unless given) through the station, against one
// unit alone, measured in one run.
//
//   ratio = one unit's wall time alone / the wall time of all at once
//   (targets: at least 0.9 for up to 64 units, at least 0.8 for 128)
//
// While they stream, the station's window is shown (offscreen) and a 10 ms timer on the
// user-interface thread measures how late each tick comes (target: 99th percentile under 50 ms)
// and the worst gap between two ticks (under 100 ms).
// Also reported: the station process's own resident memory (its kestrin children not counted),
// before the units start and at its peak; the CPU time the station and its kestrin children used
// while they ran; and the memory of the station and its kestrin programs together, summed as PSS
// (each shared page counted once, split among the processes that share it) from
// /proc/PID/smaps_rollup, sampled once a second on a thread of its own from when the last unit
// has started (target under 1.5 GB for 128). The simulators stand in for the units and are not
// counted in the memory; their CPU time is reported, since on this machine they take it from the
// station's.
//
//   bench_station_scaling [UNITS [IMAGE_KIB]]

#include "station/window/station_window.h"
#include "tests/unit-sim/sim_process.h"
#include "timer_lateness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBaud = 115200;
constexpr int kTickMs = 10;
// On a line each unit is hardware of its own; here its simulator shares the station's processors,
// so it yields them to the station and its kestrins whenever both want them.
constexpr int kSimulatorNice = 10;

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// kB of the line of a /proc file that starts with key ("VmRSS:", "Pss:"); -1 without one.
long proc_kb(const std::string& path, const std::string& key)
{
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

long status_kb(const char* key)
{
    return proc_kb("/proc/self/status", key);
}

// The parent of a process, from /proc/PID/stat: "PID (NAME) STATE PPID ...".
std::string parent_of(const std::string& pid)
{
    std::string stat;
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(after_name + 1));
    std::string state, parent;
    fields >> state >> parent;
    return parent;
}

// The children of this process that run the given program (by its /proc/PID/comm).
std::vector<std::string> children_running(const std::string& program)
{
    std::vector<std::string> pids;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    for (dirent* entry; proc && (entry = readdir(proc));) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
        if (comm == program && parent_of(pid) == self)
            pids.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return pids;
}

// The peak of the PSS of this process and its kestrin children together, sampled once a second
// on its own thread so that walking their memory maps never holds up the window. The sampling's
// own CPU time is kept apart from the station's. It starts once every unit has been started, so
// that it takes no processor time from their start-ups.
class PssPeak {
public:
    PssPeak() : sampler_([this] { sample_until_stopped(); }) {}
    ~PssPeak() { stop(); }
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (sampler_.joinable())
            sampler_.join();
    }
    long peak_kb() const { return peak_kb_; }
    int peak_programs() const { return peak_programs_; }
    double cpu_s() const { return cpu_s_; }

private:
    void sample_until_stopped()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopped_; })) {
            const std::vector<std::string> programs = children_running("kestrin");
            long kb = proc_kb("/proc/self/smaps_rollup", "Pss:");
            for (const std::string& pid : programs)
                kb += std::max(0L, proc_kb("/proc/" + pid + "/smaps_rollup", "Pss:"));
            if (kb > peak_kb_) {
                peak_kb_ = kb;
                peak_programs_ = static_cast<int>(programs.size());
            }
        }
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpu_s_ = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::atomic<long> peak_kb_{0};
    std::atomic<int> peak_programs_{0};
    std::atomic<double> cpu_s_{0};
    std::thread sampler_;
};

// CPU seconds (user + system) that a running process has used so far, from /proc/PID/stat.
double cpu_seconds_of(pid_t pid)
{
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double simulators_cpu_seconds(const std::vector<std::unique_ptr<SimProcess>>& sims)
{
    double seconds = 0;
    for (const auto& sim : sims)
        seconds += cpu_seconds_of(sim->pid());
    return seconds;
}

// CPU seconds, user and system, that this process has used so far, or its children that have
// ended and been waited for.
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The station folder: configuration, script, image, and a station file per unit count.
void write_station_folder(const std::string& dir, std::size_t image_bytes)
{
    write_file(dir + "/LoaderDefault.ini",
               "Port=COM1\nBaud=115200\nDataBits=8\nParity=0\nStopBits=1\n"
               "Script=flash.sld\nReserved=\nMode=Automatic\n");
    write_file(dir + "/flash.sld", "_TC \"^M\"\n_LF image.bin\n_LA 0x10000\n_LV V1\n_LD\n_FI\n");
    std::string image(image_bytes, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 131 % 251);
    write_file(dir + "/image.bin", image);
}

struct Units {
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string station_file;
};

Units start_units(const std::string& dir, const std::string& name, int count)
{
    Units units;
    std::string text =
        "[station]\nparallel=" + std::to_string(count) + "\nrecords=" + name + ".sqlite\n[units]\n";
    for (int i = 1; i <= count; ++i) {
        const std::string pty = dir + "/" + name + "-" + std::to_string(i);
        units.sims.push_back(std::make_unique<SimProcess>(
            std::vector<std::string>{"--pty", pty, "--baud", std::to_string(kBaud)}));
        setpriority(PRIO_PROCESS, static_cast<id_t>(units.sims.back()->pid()), kSimulatorNice);
        text += "U" + std::to_string(i) + "=" + pty + "\n";
    }
    units.station_file = dir + "/" + name + ".ini";
    write_file(units.station_file, text);
    return units;
}

// What a run of all units took: the wall time from Start until the last had ended, when the last
// unit's kestrin was started, and each unit's own run from its start to its end.
struct LineRun {
    double wall_s = -1; // -1: a unit failed
    double last_start_s = 0;
    double median_unit_s = 0;
    double longest_unit_s = 0;
};

LineRun run_all(
    StationWindow& window, const std::function<void()>& all_started = [] {})
{
    Station& station = *window.station();
    QEventLoop loop;
    QObject::connect(&station, &Station::idle, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QElapsedTimer wall;
    LineRun run;
    int started = 0;
    QObject::connect(&station, &Station::launching, &loop, [&] {
        run.last_start_s = static_cast<double>(wall.elapsed()) / 1000.0;
        if (++started == station.unitCount())
            all_started();
    });
    wall.start();
    station.startAll();
    loop.exec();
    std::vector<double> units;
    for (int row = 0; row < station.unitCount(); ++row) {
        if (station.unit(row).state() != UnitState::Passed) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(station.unit(row).unit().name),
                         qPrintable(state_text(station.unit(row))));
            return run;
        }
        units.push_back(station.unit(row).seconds());
    }
    std::sort(units.begin(), units.end());
    run.median_unit_s = units[units.size() / 2];
    run.longest_unit_s = units.back();
    run.wall_s = static_cast<double>(wall.elapsed()) / 1000.0;
    return run;
}

std::unique_ptr<Station> station_of(const std::string& path)
{
    QString error;
    std::unique_ptr<Station> station = make_station(path, error);
    if (!station)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return station;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const std::size_t image_bytes = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 256) * 1024;
    QTemporaryDir dir;
    const std::string work = dir.path().toStdString();
    write_station_folder(work, image_bytes);

    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    window.show();

    Units one = start_units(work, "one", 1);
    window.setStation(station_of(one.station_file));
    if (!window.station())
        return 1;
    const double one_s = run_all(window).wall_s;

    Units many = start_units(work, "many", count);
    window.setStation(station_of(many.station_file));
    if (!window.station() || one_s < 0)
        return 1;
    const long rss_before_kb = status_kb("VmRSS:");

    TimerLateness ticker(kTickMs);
    ticker.start();
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const double children_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const double sims_cpu_before = simulators_cpu_seconds(many.sims);
    std::unique_ptr<PssPeak> pss;
    const LineRun line = run_all(window, [&pss] { pss = std::make_unique<PssPeak>(); });
    if (!pss)
        return 1;
    pss->stop();
    const double station_cpu_s = cpu_seconds(RUSAGE_SELF) - cpu_before - pss->cpu_s();
    ticker.stop();
    const double many_s = line.wall_s;
    if (many_s < 0)
        return 1;
    // The simulators are children too, and still running: what ended are the kestrin programs.
    const double programs_cpu_s = cpu_seconds(RUSAGE_CHILDREN) - children_cpu_before;
    const double sims_cpu_s = simulators_cpu_seconds(many.sims) - sims_cpu_before;

    std::printf(
        "%zu-byte image at %d baud: 1 unit alone %.1f s, %d units at once %.1f s, ratio %.3f\n",
        image_bytes, kBaud, one_s, count, many_s, one_s / many_s);
    std::printf("the last unit started after %.2f s; a unit's own run took a median %.1f s, the "
                "longest %.1f s\n",
                line.last_start_s, line.median_unit_s, line.longest_unit_s);
    std::printf("window timer while they streamed: ");
    ticker.print();
    std::printf("\n");
    std::printf("station resident memory: %ld kB before the %d units, peak %ld kB; CPU while they "
                "ran: station %.2f s, its %d kestrin programs %.2f s (%.2f %% of a core each), the "
                "simulated units %.2f s\n",
                rss_before_kb, count, status_kb("VmHWM:"), station_cpu_s, count, programs_cpu_s,
                100.0 * programs_cpu_s / count / many_s, sims_cpu_s);
    std::printf("PSS of the station and its kestrin programs together: peak %.1f MB with %d "
                "programs running (target < 1.5 GB for 128)\n",
                static_cast<double>(pss->peak_kb()) / 1024.0, pss->peak_programs());
    return 0;
}
