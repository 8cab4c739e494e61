// The remote-link library: fixed-size 1024-byte messages between the
// operator program and any number of local peers.
//
// Peers connect to a SOCK_SEQPACKET socket, communicate.sock (mode 0600), in
// the folder "communicate" (mode 0700) of the private temporary base
// (platform/tempdir.h). Only peers running as the station's own user or as a
// user listed in [REMOTE] PEER_UIDS of \UserCfg\Setting.ini (numbers apart by
// commas or blanks) are accepted; the list is read at every connection.
// Every connection gets a peer id that is never reused. Each received message
// is queued for its peer and announced to plat::GetMainWindow() with a posted
// WM_COMMUNICATE_NOTICE whose wParam is the peer. Sends are queued per peer
// and written, in order, by one writer thread of that connection; a peer whose
// queue overflows, that sends a message of another size, or whose socket
// fails is dropped and its sends fail from then on.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>

#include "platform/message.h"
#include "platform/tempdir.h"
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
    std::string base;
    if (!plat::TempBase(base, error)) return false;
    const std::string dir = base + "/communicate";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!plat::CheckPrivateDir(dir, error)) return false;
    path = dir + "/communicate.sock";
    return true;
}
