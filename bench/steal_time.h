#pragma once
// The time the hypervisor gave this machine's processors to other machines ("steal" in /proc/stat,
// summed over the processors). On a virtual machine, "an idle machine" holds only while it stays
// near zero: a run whose steal is high says so beside its figure, and can be taken again.
//
//   StealTime steal;          starts counting
//   steal.ms()                steal since then, in ms (0 where the system does not count it)

#include <unistd.h>

#include <fstream>
#include <string>

class StealTime {
public:
    StealTime() : start_ms_(so_far_ms()) {}

    double ms() const { return so_far_ms() - start_ms_; }

private:
    // The first line of /proc/stat: "cpu user nice system idle iowait irq softirq steal ...".
    static double so_far_ms()
    {
        std::ifstream stat("/proc/stat");
        std::string cpu;
        long long fields[8] = {};
        stat >> cpu;
        for (long long& field : fields)
            stat >> field;
        return static_cast<double>(fields[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    double start_ms_;
};
