#include "tests/support/LinkPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "outside/Communicate/CommunicateMag.h"

namespace testsupport {

LinkMessage MakeLinkMessage(std::uint8_t kind, std::uint8_t value) {
    LinkMessage m{};
    m[0] = kind;
    m[1] = value;
    return m;
}

CLinkPeer::~CLinkPeer() { Close(); }

void CLinkPeer::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool CLinkPeer::Connect(const std::string& path, std::string* error) {
    Close();
    std::string where = path;
    if (where.empty() && !CommunicateSocketPath(where, error)) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (where.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, where.c_str(), where.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = where + ": " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

bool CLinkPeer::SendRaw(const void* data, std::size_t len) {
    return m_fd >= 0 && ::send(m_fd, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

bool CLinkPeer::Receive(LinkMessage& m, int timeoutMs) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    const ssize_t n = ::recv(m_fd, m.data(), m.size(), MSG_TRUNC);
    return n == static_cast<ssize_t>(m.size());
}

bool CLinkPeer::WaitClosed(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    LinkMessage m;
    while (m_fd >= 0) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return false;
        const ssize_t n = ::recv(m_fd, m.data(), m.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return true;
}

}  // namespace testsupport
