/*
 * Maps the socket calls onto Winsock, which needs WSAStartup before any call, so opening a socket
 * starts the library itself. SOCKET values are cast to the shared handle type, and error codes
 * come from WSAGetLastError instead of errno.
 */
#include "link/socket_calls.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h
#include <windows.h>

void start_sockets()
{
    // The function-local static runs WSAStartup for version 2.2 only on the first call, even from
    // several threads; a failed start is not retried.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SocketHandle open_stream_socket()
{
    start_sockets();
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket from child processes; non-blocking mode needs a
    // separate ioctlsocket call here, and a socket that cannot get it is closed instead of
    // returned blocking.
    const SOCKET made = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (made == INVALID_SOCKET)
        return kNoSocket;
    u_long non_blocking = 1;
    if (ioctlsocket(made, FIONBIO, &non_blocking) != 0) {
        closesocket(made);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(made);
}

void close_socket(SocketHandle socket)
{
    closesocket(static_cast<SOCKET>(socket));
}

// A non-blocking connect that is under way reports "would block" on Winsock.
bool start_connect(SocketHandle socket, const sockaddr_in& to)
{
    return ::connect(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == 0 ||
           WSAGetLastError() == WSAEWOULDBLOCK;
}

int connect_outcome(SocketHandle socket)
{
    int code = 0;
    int length = sizeof code;
    if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&code), &length) != 0)
        return WSAGetLastError();
    return code;
}

int last_socket_error()
{
    return WSAGetLastError();
}

bool would_block(int error)
{
    // Winsock has no EAGAIN; an interrupted call counts as a wait, as on POSIX.
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

int no_buffer_space_error()
{
    return WSAENOBUFS;
}

long send_some(SocketHandle socket, const char* bytes, std::size_t count)
{
    // Winsock takes an int length, so a larger count is capped at INT_MAX and simply moves fewer
    // bytes.
    const int length = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    return send(static_cast<SOCKET>(socket), bytes, length, 0);
}

long receive_some(SocketHandle socket, char* bytes, std::size_t count)
{
    const int length = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    return recv(static_cast<SOCKET>(socket), bytes, length, 0);
}

long peek_one(SocketHandle socket)
{
    char probe;
    return recv(static_cast<SOCKET>(socket), &probe, 1, MSG_PEEK);
}

int bytes_waiting(SocketHandle socket)
{
    u_long waiting = 0;
    if (ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &waiting) != 0)
        return 0;
    return waiting > INT_MAX ? INT_MAX : static_cast<int>(waiting);
}
