// The remote-link library: fixed-size 1024-byte messages between the
// operator program and any number of local peers.
//
// Peers connect to communicate.sock, a local message socket with the
// station's peer check (platform/localsocket.h). Each received message is
// queued for its peer and announced to plat::GetMainWindow() with a posted
// WM_COMMUNICATE_NOTICE whose wParam is the peer. A peer that sends a message
// of another size than 1024 bytes is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/message.h"
#include "platform/localsocket.h"
#include "platform/wintypes.h"

constexpr std::size_t COMMUNICATE_MESSAGE_SIZE = 1024;
// Messages waiting to be written to one peer before that peer is dropped.
constexpr std::size_t COMMUNICATE_PEER_QUEUE = 64;
// Posted to the main window: a message of peer wParam waits for Receive.
constexpr UINT WM_COMMUNICATE_NOTICE = 0x2D00;

class ICommunicateMag {
public:
    // Starts listening; non-zero when ready (also when already started).
    virtual BOOL Init() = 0;
    // Queues one message for the peer; 0 for an unknown or dropped peer, or
    // when the peer's queue is full (the peer is then dropped).
    virtual BOOL Send(std::uint32_t peer, const BYTE* message) = 0;
    // Non-zero when the window message is this library's notice.
    virtual BOOL IsCommMessage(UINT msg, WPARAM wParam) = 0;
    // Copies the peer's next message into buffer (1024 bytes); 0 when none waits.
    virtual BOOL Receive(std::uint32_t peer, BYTE* buffer) = 0;

protected:
    virtual ~ICommunicateMag() = default;
};

extern "C" {
ICommunicateMag* GetCommunicateManger();
int ReleaseCommunicateManger();
}

// Host path of the listening socket; false with the reason when the private
// base cannot be used. Peers and the library agree on it through this.
inline bool CommunicateSocketPath(std::string& path, std::string* error = nullptr) {
    return plat::LocalSocketPath("communicate.sock", path, error);
}
