#pragma once
// The few socket calls that differ between the BSD sockets of POSIX and Winsock, for the TCP
// client (link/client_socket.h). Each works on a non-blocking IPv4 stream socket and reports
// failures through last_socket_error(), the system's own error code (errno, WSAGetLastError()).
// The Winsock library is started once, at the first socket (link/socket_calls_windows.cpp).

#include <cstddef>
#include <cstdint>

struct sockaddr_in;

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Makes the system's socket calls ready (WSAStartup); once, before any of them, names included.
void start_sockets();
// A non-blocking stream socket that child processes do not inherit, or kNoSocket.
SocketHandle open_stream_socket();
void close_socket(SocketHandle socket);
// Starts the connection; true when it is made or under way.
bool start_connect(SocketHandle socket, const sockaddr_in& to);
// The outcome of a finished connection attempt: 0, or the error code.
int connect_outcome(SocketHandle socket);
int last_socket_error();
// The error code a send or receive that had to wait gives (it is no failure).
bool would_block(int error);
// The error code of a queue that is full.
int no_buffer_space_error();

// These never block, and never raise a signal on a connection the far side closed.
// Bytes moved (0 for a receive: the far side has closed), or -1 with last_socket_error().
long send_some(SocketHandle socket, const char* bytes, std::size_t count);
long receive_some(SocketHandle socket, char* bytes, std::size_t count);
// Looks at the next byte without taking it: 1, 0 when the far side has closed, or -1.
long peek_one(SocketHandle socket);
// Bytes received and not yet read; 0 when it cannot tell.
int bytes_waiting(SocketHandle socket);
