// The plain TCP client: POSIX sockets with bounded waits, so a caller's worker always returns.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/win32.h"

namespace win32 {
namespace {
constexpr int kConnectTimeoutMs = 20000;
constexpr int kReceiveTimeoutMs = 30000;

// Waits for `events` on the descriptor; false on a timeout or an error.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        // A positive result can also mean POLLERR or POLLHUP, so callers learn the real outcome
        // from the socket call that follows.
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}
}  // namespace

// Closes any earlier socket first, so one object can be reused; Connect fails until this has
// succeeded.
bool TcpClient::Create() {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return m_fd >= 0;
}

bool TcpClient::Resolve(const std::string& host, uint32_t* address) {
    if (host.empty()) return false;
    in_addr literal{};
    if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        *address = ntohl(literal.s_addr);  // a dotted address needs no name service
        return true;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}

bool TcpClient::Connect(uint32_t address, uint16_t port) {
    if (m_fd < 0) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    // Non-blocking while connecting, so an unanswered address costs the timeout, not minutes.
    const int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected && errno == EINPROGRESS && WaitFor(m_fd, POLLOUT, kConnectTimeoutMs)) {
        // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded (0) or
        // was, say, refused.
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::fcntl(m_fd, F_SETFL, flags);
    return connected;
}

bool TcpClient::Send(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0 && m_fd >= 0) {
        // Without MSG_NOSIGNAL, a connection closed by the peer would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(m_fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        // The kernel may take only part: of 1000 bytes with 600 sent, the next round starts at
        // offset 600 with 400 left.
        at += sent;
        size -= size_t(sent);
    }
    return size == 0;
}

// Returns the bytes read, possibly fewer than size, 0 once the peer has closed its side, or -1 on
// timeout, error or no socket.
int TcpClient::Receive(void* data, size_t size) {
    if (m_fd < 0) return -1;
    if (!WaitFor(m_fd, POLLIN, kReceiveTimeoutMs)) return -1;
    for (;;) {
        const ssize_t got = ::recv(m_fd, data, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : int(got);
    }
}

void TcpClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // The -1 makes a second Close harmless; a stale number might by then belong to another open
    // file.
    m_fd = -1;
}

}  // namespace win32
