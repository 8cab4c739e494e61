// The operator program's side of the remote link: loads the link library,
// keeps the peers that have spoken, turns their messages into window
// messages to the main window or into answers, and sends the program's
// notices to every peer it knows.
//
// The lock covers the peer list and the manager calls only. A received
// message is copied out, the lock released, and only then is the window
// message sent: the page may show a box while it handles a remote request,
// and a notice sent from inside that box's loop must not wait for a lock its
// own thread holds. The library queues each peer's messages in order, so no
// message needs a thread of its own; a peer whose send fails (closed or
// dropped) leaves the list.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/Communicate/CommunicateMag.h"
#include "platform/threadsafety.h"
#include "platform/wintypes.h"

class CCommunicateLink {
public:
    explicit CCommunicateLink(std::string libraryPath);
    ~CCommunicateLink();
    CCommunicateLink(const CCommunicateLink&) = delete;
    CCommunicateLink& operator=(const CCommunicateLink&) = delete;

    // The manager, or nullptr when the library or its export is missing.
    ICommunicateMag* Manager() const { return m_pManager; }

    // Non-zero when the message was the link's and was handled.
    int HandleWindowMessage(UINT msg, WPARAM wParam);

    bool SendStateNotice(BYTE value);
    bool SendStepNotice(BYTE value);
    bool SendTextNotice(const char* text);
    bool SendDataNotice(BYTE value, const void* data, std::uint16_t len);

    std::vector<std::uint32_t> Peers() const EXCLUDES(m_lock);

private:
    using Message = std::array<BYTE, COMMUNICATE_MESSAGE_SIZE>;
    bool SendModeReply(std::uint32_t peer);
    bool SendPingReply(std::uint32_t peer);
    // Hands one message to the library's queue of the peer; takes a failed
    // peer off the list.
    bool SendToPeerLocked(std::uint32_t peer, const Message& message) REQUIRES(m_lock);
    bool SendToAll(const Message& message) EXCLUDES(m_lock);

    mutable plat::Mutex m_lock;
    std::vector<std::uint32_t> m_peers GUARDED_BY(m_lock);
    // Bound once when the link is made; the manager's own calls go under m_lock.
    HMODULE m_hLibrary = nullptr;
    ICommunicateMag* m_pManager = nullptr;
};
