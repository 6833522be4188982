/*
 * Sets up the two links the simulated unit is served over and runs each until a stop signal or a
 * failure. For a pseudo-terminal, Pty opens the master, opens the slave and makes it raw, then
 * points a symbolic link at the slave. run_pty_unit hands the master to UnitLink::serve once,
 * tears the pair down and maps the ServeEnd to an exit status. For TCP, run_tcp_unit binds a
 * loopback listener and loops accept_client and serve_client, one client at a time, until
 * accept_client gives -1. A byte left in the stop pipe then tells a stop, status 0, from a
 * failure, status 1.
 */
#include "tools/unit-sim/links.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace unit_sim {
namespace {

// The number of pending connections the kernel may hold while one client is being served.
constexpr int kListenBacklog = 4;

// Setup failures go to standard error with the program's name, while log_event writes events to
// standard output.
void complain(const std::string& text)
{
    std::fprintf(stderr, "kestrin-unit-sim: %s\n", text.c_str());
}

// Close-on-exec and non-blocking, with the other status flags kept, so reads and writes in the
// serve loop return EAGAIN instead of blocking. The fcntl results are not checked.
void set_flags(int fd)
{
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Owns the pty master, the kept slave descriptor and the symbolic link; the destructor runs
// close_all, so a failure partway through open still releases whatever was opened.
class Pty {
public:
    ~Pty() { close_all(); }

    // The order matters: grantpt and unlockpt come before ptsname and opening the slave, and raw
    // mode is set before the link exists, so nothing opening the link sees a cooked line. On false
    // the reason has already been printed.
    bool open(const std::string& link_path)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return fail("cannot open a pseudo-terminal: " + error_text());
        set_flags(master_);
        const char* name = ptsname(master_);
        if (name == nullptr)
            return fail("cannot name the pseudo-terminal: " + error_text());
        slave_name_ = name;
        // This descriptor stays open and unread for the whole run, so the master sees no hang-up
        // when the other side closes and reopens the port.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (slave_ < 0 || tcgetattr(slave_, &settings) != 0)
            return fail("cannot open " + slave_name_ + ": " + error_text());
        // cfmakeraw turns off echo, line buffering and byte translation, so bytes pass through
        // unchanged.
        cfmakeraw(&settings);
        if (tcsetattr(slave_, TCSANOW, &settings) != 0)
            return fail("cannot make " + slave_name_ + " raw: " + error_text());
        return make_link(link_path);
    }

    // Closes both sides and removes the link, so that the device vanishes.
    void close_all()
    {
        // Clearing link_path_ and setting each descriptor to -1 make a second call, such as the
        // destructor's after run_pty_unit, do nothing.
        if (!link_path_.empty())
            unlink(link_path_.c_str());
        link_path_.clear();
        for (int* fd : {&slave_, &master_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int master() const { return master_; }
    const std::string& slave_name() const { return slave_name_; }

private:
    // lstat examines the link itself rather than its target. Only an existing symbolic link is
    // replaced; a regular file or directory at path makes open fail.
    bool make_link(const std::string& path)
    {
        struct stat existing {};
        if (lstat(path.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode))
                return fail(path + " exists and is not a symbolic link");
            unlink(path.c_str());
        }
        if (symlink(slave_name_.c_str(), path.c_str()) != 0)
            return fail("cannot link " + path + " to " + slave_name_ + ": " + error_text());
        link_path_ = path;
        return true;
    }

    static bool fail(const std::string& text)
    {
        complain(text);
        return false;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slave_name_;
    std::string link_path_;
};

// Listens on 127.0.0.1; gives the descriptor and the port actually bound.
int listen_on_loopback(std::uint16_t port, std::uint16_t& bound_port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // SO_REUSEADDR lets the same port be bound again while earlier connections are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads back the bound port: with port 0 the kernel picks a free one, which is
    // what the "listening" event reports.
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kListenBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // close may change errno, so errno is saved and restored for the caller's error_text.
        const int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return -1;
    }
    bound_port = ntohs(address.sin_port);
    set_flags(fd); // a client that gives up before accept must not block it
    return fd;
}

bool stop_requested()
{
    // With a zero timeout this only looks for a byte in the stop pipe without reading it, so every
    // later check sees it too.
    pollfd stop = {stop_signal_fd(), POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
}

// Waits for the next client; -1 when a stop signal came first or the
// listener failed.
int accept_client(int listener)
{
    while (true) {
        // The stop pipe is checked before the listener, so a stop wins even when a client is
        // waiting at the same moment.
        pollfd fds[2] = {{listener, POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        // An interrupted poll falls through to the revents checks and, with nothing seen, loops.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return -1;
        if (fds[1].revents != 0)
            return -1;
        if (fds[0].revents == 0)
            continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue; // gone before it was accepted
        set_flags(client);
        const int on = 1;
        // TCP_NODELAY makes small echoes and prompts go out at once rather than be held back by
        // Nagle's algorithm.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return client;
    }
}

// Serves one client to its end; false when a stop signal ended it.
bool serve_client(int client, UnitLink& link)
{
    log_event("connected");
    const ServeEnd end = link.serve(client);
    // SO_LINGER with a zero time makes close send a reset instead of an orderly shutdown.
    if (end == ServeEnd::reset) {
        // Closed with nothing left to linger over: the peer gets a reset.
        const linger abort{.l_onoff = 1, .l_linger = 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(client);
    if (end == ServeEnd::dropped)
        log_event("dropped after " + std::to_string(link.dropped_bytes()));
    // The unit is told after every end, before the next accept.
    link.unit().link_lost();
    log_event("disconnected");
    // Only a stop ends the accept loop; dropped, peer-closed, reset and failed sessions all go on
    // to the next client.
    return end != ServeEnd::stopped;
}

} // namespace

// A pty is served only once. After any end the pair is closed and the link removed; a stop or a
// drop gives 0, a closed pty or a failure (already logged by serve) gives 1.
int run_pty_unit(const SimOptions& options, UnitLink& link)
{
    Pty pty;
    if (!pty.open(options.pty_path))
        return 1;
    log_event("pty " + options.pty_path + " -> " + pty.slave_name());
    const ServeEnd end = link.serve(pty.master());
    pty.close_all();
    switch (end) {
    case ServeEnd::stopped:
        log_event("stopped");
        return 0;
    case ServeEnd::dropped:
        log_event("dropped after " + std::to_string(link.dropped_bytes()));
        return 0;
    case ServeEnd::peer_closed:
        log_event("error link the pseudo-terminal closed");
        return 1;
    case ServeEnd::reset: // TCP only
    case ServeEnd::failed:
        break;
    }
    return 1;
}

int run_tcp_unit(const SimOptions& options, UnitLink& link)
{
    std::uint16_t port = 0;
    // main only calls this when tcp_port holds a value.
    const int listener = listen_on_loopback(*options.tcp_port, port);
    if (listener < 0) {
        complain("cannot listen on 127.0.0.1:" + std::to_string(*options.tcp_port) + ": " +
                 error_text());
        return 1;
    }
    log_event("listening " + std::to_string(port));
    while (true) {
        const int client = accept_client(listener);
        if (client < 0)
            break;
        // A refused connection is never served, so link_lost is not called for it.
        if (options.refuse) {
            close(client);
            log_event("refused");
        } else if (!serve_client(client, link)) {
            break;
        }
    }
    // The loop ends only when accept_client gave -1 or serve_client reported a stop. A byte in the
    // stop pipe means a signal; otherwise errno from the failed poll is read before close can
    // change it.
    const bool stopped = stop_requested();
    const std::string failure = stopped ? std::string() : error_text();
    close(listener);
    if (!stopped) {
        log_event("error link " + failure);
        return 1;
    }
    log_event("stopped");
    return 0;
}

} // namespace unit_sim
