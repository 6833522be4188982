// TCP upload throughput: a 4 MiB image goes through a script's upload chain to the simulated
// unit over TCP on 127.0.0.1, the script started from its button with the unattended file dialog
// answering (KESTRIN_OPEN). The unit times the data phase from the first image byte to the last.
//
// The ceiling: every 2000-byte block costs at least the two 1 ms pauses that the transfer takes
// around its send on the socket, so from the first block's send to the last one's at least
// 2 ms pass per block. The ratio of that time to the measured one is the share of the ceiling
// the upload reached. Target: at least 0.95 on an idle machine.
//
// The upload runs twice in one run: on the machine as it is, then with one process spinning on
// each processor. Each time, 1000 plain 1 ms pauses measure what a pause takes (median, 99th
// percentile; target: a median of at most 1.02 ms idle). Each upload also reports the time the
// hypervisor gave the processors to other machines meanwhile (steal): on this virtual machine a
// second of it costs the idle upload some hundredths of its share.
//
//   bench_link_tcp_upload [MIB]

#include "app/event_pump.h"
#include "app/kestrin_app.h"
#include "app/kestrin_form.h"
#include "link/client_socket.h"
#include "link/client_socket_form.h"
#include "steal_time.h"
#include "tests/unit-sim/sim_process.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long long kBlockSize = 2000;
constexpr double kPausesPerBlockMs = 2.0;

long long event_number(const SimProcess& sim, const std::string& prefix)
{
    for (const std::string& event : sim.events())
        if (event.rfind(prefix + " ", 0) == 0)
            return std::stoll(event.substr(prefix.size() + 1));
    return -1;
}

struct PauseLengths {
    double median_ms;
    double p99_ms;
};

PauseLengths measured_pauses()
{
    std::vector<double> ms;
    for (int i = 0; i < 1000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sleep_ms(1);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

// One process per processor that spins until the returned ones are ended.
std::vector<pid_t> start_load()
{
    std::vector<pid_t> spinners;
    const pid_t parent = getpid();
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            for (;;)
                asm volatile("");
        }
        if (child > 0)
            spinners.push_back(child);
    }
    return spinners;
}

void end_load(const std::vector<pid_t>& spinners)
{
    for (const pid_t child : spinners) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// The unit's data phase in ms of one upload of image.bin, or -1 when it did not complete.
long long upload_data_phase_ms(long long length)
{
    SimProcess sim({"--tcp", "0", "--prompts", ">>"});
    KestrinWindows windows;
    TKestrinForm& form = *windows.KestrinForm;
    form.set_wait_prompt(form.prompt_char2);
    windows.ClientSocketForm->PortNumberTxEdit->setText(QString::number(sim.tcpPort()));
    windows.ClientSocketForm->ConnectButtonClick();
    if (!form.ClientSocket1->Active())
        return -1;
    form.PickButtonClick();
    const long long image_ms = event_number(sim, "image-ms");
    return event_number(sim, "image-bytes") == length && image_ms > 0 ? image_ms : -1;
}

bool report_upload(const char* machine, long long length)
{
    const StealTime steal;
    const long long image_ms = upload_data_phase_ms(length);
    const double steal_ms = steal.ms();
    if (image_ms < 0) {
        std::fprintf(stderr, "the upload %s did not complete\n", machine);
        return false;
    }
    const long long blocks = (length + kBlockSize - 1) / kBlockSize;
    const double ceiling_ms = static_cast<double>(blocks - 1) * kPausesPerBlockMs;
    const PauseLengths pause = measured_pauses();
    std::printf("%s: %lld bytes in %lld blocks: data phase %lld ms, %.0f kB/s; ceiling %.0f ms, "
                "share %.3f (steal %.0f ms); a 1 ms pause takes a median %.4f ms, 99th percentile "
                "%.4f ms\n",
                machine, length, blocks, image_ms, length / static_cast<double>(image_ms),
                ceiling_ms, ceiling_ms / static_cast<double>(image_ms), steal_ms, pause.median_ms,
                pause.p99_ms);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 4;
    const long long length = mib * 1024 * 1024;
    QTemporaryDir dir;
    const std::string work = dir.path().toStdString();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KESTRIN_UNATTENDED", "1");
    qputenv("KESTRIN_OPEN", (work + "/upload.sld").c_str());
    QApplication app(argc, argv);
    keep_sleeps_precise();
    QDir::setCurrent(dir.path());

    std::string image(static_cast<size_t>(length), '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 131 % 251);
    std::ofstream(work + "/image.bin", std::ios::binary) << image;
    std::ofstream(work + "/upload.sld")
        << "_SC \"LOADR\"\n_LP 1\n_LF image.bin\n_LA 0x10000\n_LV V1\n_LD\n_FI\n";

    if (!report_upload("idle", length))
        return 1;
    const std::vector<pid_t> load = start_load();
    const bool loaded = report_upload("under load", length);
    end_load(load);
    return loaded ? 0 : 1;
}
