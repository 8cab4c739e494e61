/*
 * Drives the client side of the link over one local socket, with fixed-size messages on top of raw
 * sends and receives. Connect must succeed before messages can pass.
 */
#include "tests/support/LinkPeer.h"

#include <algorithm>
#include <vector>

#include "outside/Communicate/CommunicateMag.h"

namespace testsupport {

LinkMessage MakeLinkMessage(std::uint8_t kind, std::uint8_t value) {
    LinkMessage m{};
    m[0] = kind;
    m[1] = value;
    return m;
}

bool CLinkPeer::Connect(const std::string& path, std::string* error) {
    std::string where = path;
    // An empty path is replaced by the one CommunicateSocketPath supplies.
    if (where.empty() && !CommunicateSocketPath(where, error)) return false;
    return m_socket.Connect(where, error);
}

bool CLinkPeer::SendRaw(const void* data, std::size_t len) { return m_socket.Send(data, len); }

bool CLinkPeer::Receive(LinkMessage& m, int timeoutMs) {
    std::vector<unsigned char> in;
    std::size_t whole = 0;
    // m is filled only after the size check, so it keeps its old content on false.
    if (!m_socket.Receive(in, m.size(), timeoutMs, &whole) || whole != m.size()) return false;
    std::copy(in.begin(), in.end(), m.begin());
    return true;
}

bool CLinkPeer::WaitClosed(int timeoutMs) { return m_socket.WaitClosed(timeoutMs); }

}  // namespace testsupport
