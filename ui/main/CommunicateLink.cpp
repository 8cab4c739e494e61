/*
 * Exchanges fixed-size messages with remote peers through a manager object taken from a library
 * loaded at run time. HandleWindowMessage lists the sender, copies one message out and acts on its
 * first byte, either by a message to the main window or by a reply. Notices go the other way: a
 * zeroed message gets its kind in byte 0 and SendToAll hands it to the peers listed so far.
 * Without a manager nothing is handled or sent.
 */
#include "ui/main/CommunicateLink.h"

#include <algorithm>
#include <cstring>

#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "ui/core/UiTypes.h"
#include "ui/core/Wnd.h"

namespace {

constexpr std::size_t kPayload = 16;
constexpr std::size_t kMaxText = 1006;

LRESULT ToMainWindow(UINT msg, WPARAM wParam, LPARAM lParam) {
    return plat::SendMessageA(ui::FindProcessMainWindow(0), msg, wParam, lParam);
}

}  // namespace

CCommunicateLink::CCommunicateLink(std::string libraryPath) {
    std::string error;
    m_hLibrary = plat::LoadLibrary(libraryPath, &error);
    if (!m_hLibrary) {
        plat::WriteLogLine("CommunicateDll path is not exist! " + error);
        return;
    }
    using GetFn = ICommunicateMag* (*)();
    if (auto get = reinterpret_cast<GetFn>(plat::GetProcAddress(m_hLibrary, "GetCommunicateManger"))) {
        m_pManager = get();
    }
}

CCommunicateLink::~CCommunicateLink() {
    if (!m_hLibrary) return;
    using ReleaseFn = int (*)();
    // The release export has to run before FreeLibrary, as its code is gone once the library is
    // unloaded.
    if (auto release = reinterpret_cast<ReleaseFn>(plat::GetProcAddress(m_hLibrary, "ReleaseCommunicateManger"))) {
        release();
    }
    m_pManager = nullptr;
    plat::FreeLibrary(m_hLibrary);
}

std::vector<std::uint32_t> CCommunicateLink::Peers() const {
    plat::MutexLock guard(m_lock);
    return m_peers;
}

int CCommunicateLink::HandleWindowMessage(UINT msg, WPARAM wParam) {
    if (!m_pManager || !m_pManager->IsCommMessage(msg, wParam)) return 0;
    const auto peer = static_cast<std::uint32_t>(wParam);
    Message buf{};
    {
        plat::MutexLock guard(m_lock);
        // The peer is listed before Receive, so it gets later notices even if no message could be
        // read this time.
        if (std::find(m_peers.begin(), m_peers.end(), peer) == m_peers.end()) m_peers.push_back(peer);
        if (!m_pManager->Receive(peer, buf.data())) return 0;
    }
    // The window messages' pointers address this copy, valid while they are handled.
    switch (buf[0]) {
    case 0x06:
        // Kind 0x06 becomes two window messages; the second is the one that kind 0x26 sends alone.
        ToMainWindow(WM_LINK_KIND_06, buf[16], reinterpret_cast<LPARAM>(&buf[17]));
        ToMainWindow(WM_LINK_KIND_26, buf[16], buf[18]);
        break;
    case 0x26: ToMainWindow(WM_LINK_KIND_26, buf[16], buf[18]); break;
    case 0x20: return SendModeReply(peer) ? 1 : 0;
    case 0x21: ToMainWindow(WM_REMOTE_START, buf[1], reinterpret_cast<LPARAM>(&buf[16])); break;
    case 0x22: ToMainWindow(WM_REMOTE_POLL, buf[1], reinterpret_cast<LPARAM>(&buf[16])); break;
    case 0x23: ToMainWindow(WM_CLOSE, 0, 0); break;
    case 0x24: ToMainWindow(WM_REMOTE_STOP, 0, 0); break;
    case 0x25: return SendPingReply(peer) ? 1 : 0;
    default: break;
    }
    // An unknown kind also counts as handled, since its message has already been taken from the
    // manager.
    return 1;
}

bool CCommunicateLink::SendToPeerLocked(std::uint32_t peer, const Message& message) {
    if (m_pManager->Send(peer, message.data())) return true;
    // This changes m_peers, so a caller looping over the peers must loop over a copy.
    m_peers.erase(std::remove(m_peers.begin(), m_peers.end(), peer), m_peers.end());
    return false;
}

bool CCommunicateLink::SendModeReply(std::uint32_t peer) {
    if (!m_pManager) return false;
    // Sent before the lock is taken and before the reply, so the peer hears back only after the
    // main window has handled the mode change.
    ToMainWindow(WM_REMOTE_MODE, 0, 0);
    Message m{};
    m[0] = 0x01;
    m[1] = 0x01;
    plat::MutexLock guard(m_lock);
    return SendToPeerLocked(peer, m);
}

bool CCommunicateLink::SendPingReply(std::uint32_t peer) {
    if (!m_pManager) return false;
    Message m{};
    m[0] = 0x05;
    plat::MutexLock guard(m_lock);
    return SendToPeerLocked(peer, m);
}

bool CCommunicateLink::SendToAll(const Message& message) {
    plat::MutexLock guard(m_lock);
    if (!m_pManager) return false;
    bool ok = true;
    // Every peer still gets the notice when one of them has gone away.
    for (const std::uint32_t peer : std::vector<std::uint32_t>(m_peers)) ok = SendToPeerLocked(peer, message) && ok;
    return ok;
}

bool CCommunicateLink::SendStateNotice(BYTE value) {
    Message m{};
    m[0] = 0x02;
    m[1] = value;
    return SendToAll(m);
}

bool CCommunicateLink::SendStepNotice(BYTE value) {
    Message m{};
    m[0] = 0x03;
    m[1] = value;
    return SendToAll(m);
}

bool CCommunicateLink::SendTextNotice(const char* text) {
    if (!text) return false;
    const std::size_t len = std::strlen(text);
    {
        plat::MutexLock guard(m_lock);
        if (!m_pManager) return false;
        // With no peers a text of any length succeeds, because this comes before the length check.
        // The lock ends with this block, as SendToAll must be entered without it.
        if (m_peers.empty()) return true;
    }
    if (len > kMaxText) return false;
    Message m{};
    m[0] = 0x04;
    std::memcpy(&m[kPayload], text, len);
    return SendToAll(m);
}

bool CCommunicateLink::SendDataNotice(BYTE value, const void* data, std::uint16_t len) {
    Message m{};
    m[0] = 0x07;
    m[1] = value;
    // Data longer than the space after byte 16 is cut without an error; null data leaves that
    // space zero.
    if (data) std::memcpy(&m[kPayload], data, std::min<std::size_t>(len, m.size() - kPayload));
    return SendToAll(m);
}
