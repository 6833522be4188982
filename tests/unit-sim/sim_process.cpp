/*
 * Starts the simulator as a child with posix_spawn, with its standard input, output and error on
 * pipes, and runs a reader thread that splits standard output into event lines and collects
 * standard error, all under one mutex and condition variable. The constructor blocks until the
 * first event line or the end of output, which decides started(). waitForEvent walks the events
 * from a cursor that moves only past successful matches. reap, waitForExit and stop share
 * exit_status_, so the child is waited for once, and waitForExit and stop join the reader after
 * the child has ended.
 */
#include "tests/unit-sim/sim_process.h"
#include "kestrin_build_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Pause between non-blocking waitpid attempts in waitForExit; the deadline is only checked between
// pauses, so a timeout can run over by about this much.
constexpr auto kReapPoll = std::chrono::milliseconds(10);

// substr never reads past a short event, and the index is only evaluated once the prefix matched.
// An empty pattern matches only an empty event or one that starts with a blank.
bool matches(std::string_view event, std::string_view pattern)
{
    return event.substr(0, pattern.size()) == pattern &&
           (event.size() == pattern.size() || event[pattern.size()] == ' ');
}

// A child ended by a signal gives -1, the same value stop reports for a child it had to kill.
int exit_status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

} // namespace

std::string SimProcess::defaultProgram()
{
    return KESTRIN_UNIT_SIM_PATH;
}

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& program)
{
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2];
    // Every pipe is close-on-exec, so the child keeps only the ends duplicated onto its standard
    // descriptors. Each failure closes the pipes made so far and returns with pid_ at -1 and
    // started_ false.
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        return;
    }
    // argv points into the strings of words, which must stay alive until posix_spawn has run;
    // argv[0] is the program path itself.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // The simulator must get SIGTERM and SIGINT whatever the test's threads
    // block or ignore.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t stop_signals;
    sigemptyset(&none);
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stop_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; with out_pipe[1] or err_pipe[1] still open here the
    // reader would never see end of file after the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    // Kept even when spawning failed, so the destructor closes it in every case.
    control_fd_ = in_pipe[1];
    if (spawned != 0) {
        pid_ = -1;
        // No reader thread exists on this path to close the read ends.
        close(out_pipe[0]);
        close(err_pipe[0]);
        return;
    }
    // The reader thread takes ownership of both read ends and closes them itself.
    reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { readOutput(out, err); });

    std::unique_lock lock(mutex_);
    // No timeout: a child that exits without printing a line releases the wait through
    // output_ended_, leaving started_ false.
    changed_.wait(lock, [this] { return !events_.empty() || output_ended_; });
    started_ = !events_.empty();
}

SimProcess::~SimProcess()
{
    stop();
    if (control_fd_ >= 0)
        close(control_fd_);
}

bool SimProcess::control(const std::string& line)
{
    // False when there is no pipe or the write was short; the newline is added here, so callers
    // pass a bare line.
    const std::string bytes = line + "\n";
    return control_fd_ >= 0 &&
           write(control_fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void SimProcess::readOutput(int out_fd, int err_fd)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    // poll ignores an entry whose descriptor is negative, so the loop ends only when both streams
    // have reached end of file or failed.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (pollfd& entry : fds) {
            if (entry.fd < 0 || entry.revents == 0)
                continue;
            char buffer[4096];
            const ssize_t count = read(entry.fd, buffer, sizeof buffer);
            if (count <= 0) {
                close(entry.fd);
                entry.fd = -1;
                continue;
            }
            std::lock_guard lock(mutex_);
            if (&entry == &fds[1]) {
                errors_.append(buffer, static_cast<std::size_t>(count));
                continue;
            }
            partial_line_.append(buffer, static_cast<std::size_t>(count));
            // Only lines ended by a newline become events; a trailing fragment stays in
            // partial_line_ and is never reported.
            for (std::size_t end; (end = partial_line_.find('\n')) != std::string::npos;) {
                events_.push_back(partial_line_.substr(0, end));
                partial_line_.erase(0, end + 1);
            }
            // Only standard output wakes waiters; text on standard error does not.
            changed_.notify_all();
        }
    }
    for (const pollfd& entry : fds)
        if (entry.fd >= 0)
            close(entry.fd);
    std::lock_guard lock(mutex_);
    // Set under the lock after both streams are closed, this wakes waitForEvent and the
    // constructor even when no line matched.
    output_ended_ = true;
    changed_.notify_all();
}

// next is local, so a call that times out leaves cursor_ untouched, and each wake rescans only
// events not yet seen. With events a, b, c and cursor_ 0, pattern "b" returns b and sets cursor_
// to 2, so a later "a" looks only at c. Once output has ended and nothing later matches, it
// returns nullopt without waiting out the timeout.
std::optional<std::string> SimProcess::waitForEvent(std::string_view pattern, Milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    std::size_t next = cursor_;
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (; next < events_.size(); ++next) {
            if (matches(events_[next], pattern)) {
                found = events_[next];
                cursor_ = next + 1;
                return true;
            }
        }
        return output_ended_;
    });
    return found;
}

std::vector<std::string> SimProcess::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::string SimProcess::errors() const
{
    std::lock_guard lock(mutex_);
    return errors_;
}

// Looks at every event regardless of the cursor; offset 10 skips the word and its blank. Returns 0
// without such an event.
std::uint16_t SimProcess::tcpPort() const
{
    std::lock_guard lock(mutex_);
    for (const std::string& event : events_)
        if (matches(event, "listening"))
            return static_cast<std::uint16_t>(std::atoi(event.c_str() + 10));
    return 0;
}

// Collects the child's exit status once it has ended; true when it has.
bool SimProcess::reap(bool block)
{
    // Once a status is stored, or no child was spawned, it reports the end without calling waitpid
    // again on that pid.
    if (exit_status_ || pid_ < 0)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG a running child gives 0, and a failed waitpid gives -1; both report that it has
    // not ended.
    if (result != pid_)
        return false;
    exit_status_ = exit_status_of(status);
    return true;
}

// Does not stop the child on timeout. The reader is joined only after the child is reaped, when
// its pipes have closed.
std::optional<int> SimProcess::waitForExit(Milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kReapPoll);
    }
    joinReader();
    return exit_status_;
}

// Returns -1 when nothing was spawned. A child that already exited is only reaped and joined;
// otherwise SIGTERM, then SIGKILL after the timeout, and a killed child reports -1 whatever
// waitpid returned.
int SimProcess::stop(Milliseconds timeout)
{
    if (pid_ < 0)
        return -1;
    if (!reap(false)) {
        kill(pid_, SIGTERM);
        if (!waitForExit(timeout)) {
            kill(pid_, SIGKILL);
            reap(true);
            exit_status_ = -1;
        }
    }
    joinReader();
    // Holds a value on every path that gets here: reap succeeded with a real pid, waitForExit
    // stored it, or the kill path set it.
    return *exit_status_;
}

void SimProcess::joinReader()
{
    if (reader_.joinable())
        reader_.join();
}
