// A remote controller's end of the station's link socket
// (outside/Communicate/CommunicateMag.h): connects as the calling user and
// sends and receives whole 1024-byte messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/localsocket.h"

namespace testsupport {

using LinkMessage = std::array<std::uint8_t, 1024>;

// A message with kind and value set, the rest zero.
LinkMessage MakeLinkMessage(std::uint8_t kind, std::uint8_t value = 0);

class CLinkPeer {
public:
    CLinkPeer() = default;
    CLinkPeer(const CLinkPeer&) = delete;
    CLinkPeer& operator=(const CLinkPeer&) = delete;

    // Connects to the socket at path (the station's when empty).
    bool Connect(const std::string& path = std::string(), std::string* error = nullptr);
    // Sends len bytes as one message (a wrong size on purpose when len != 1024).
    bool SendRaw(const void* data, std::size_t len);
    bool Send(const LinkMessage& m) { return SendRaw(m.data(), m.size()); }
    // Waits up to timeoutMs (real time) for the next message. False on time-out,
    // when the station closed the connection, or for a message of another size.
    bool Receive(LinkMessage& m, int timeoutMs);
    // True once the station has closed the connection (waits up to timeoutMs),
    // skipping messages that still wait.
    bool WaitClosed(int timeoutMs);
    void Close() { m_socket.Close(); }
    int Fd() const { return m_socket.Fd(); }

private:
    plat::CLocalSocketClient m_socket;
};

}  // namespace testsupport
