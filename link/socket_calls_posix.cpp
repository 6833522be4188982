/*
 * Maps the socket calls onto POSIX sockets: descriptors serve directly as handles, errno carries
 * every failure, and start_sockets has nothing to set up.
 */
#include "link/socket_calls.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

void start_sockets() {}

SocketHandle open_stream_socket()
{
    // Both flags are set in the same call, so the socket is never open in blocking or inheritable
    // form.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd < 0 ? kNoSocket : fd;
}

void close_socket(SocketHandle socket)
{
    ::close(static_cast<int>(socket));
}

bool start_connect(SocketHandle socket, const sockaddr_in& to)
{
    // A non-blocking connect seldom finishes at once; EINPROGRESS means it is under way, and
    // connect_outcome later reads how it ended.
    return ::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               0 ||
           errno == EINPROGRESS;
}

int connect_outcome(SocketHandle socket)
{
    int code = 0;
    socklen_t length = sizeof code;
    if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        return errno;
    return code;
}

int last_socket_error()
{
    return errno;
}

bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int no_buffer_space_error()
{
    return ENOBUFS;
}

long send_some(SocketHandle socket, const char* bytes, std::size_t count)
{
    // MSG_NOSIGNAL stops a send on a connection the far side closed from raising SIGPIPE; it
    // returns -1 with EPIPE instead.
    return send(static_cast<int>(socket), bytes, count, MSG_NOSIGNAL);
}

long receive_some(SocketHandle socket, char* bytes, std::size_t count)
{
    return recv(static_cast<int>(socket), bytes, count, MSG_DONTWAIT);
}

long peek_one(SocketHandle socket)
{
    char probe;
    return recv(static_cast<int>(socket), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
}

int bytes_waiting(SocketHandle socket)
{
    int waiting = 0;
    return ioctl(static_cast<int>(socket), FIONREAD, &waiting) == 0 ? waiting : 0;
}
