/*
 * Turns the remote messages into calls of the page's hooks and keeps the little state they need. A
 * registration stores the controller window, and acknowledgements and results go to that window
 * from then on. The mode message changes what a start means: before it, a start may carry a port
 * list and reports back the ports that took it; after it, a start goes to the whole page and
 * IsExcluded answers from the exclusion list. Every hook is tested before its call, so an unset
 * one is skipped.
 */
#include "ui/main/RemoteControl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/SettingConf.h"
#include "ui/main/Controller.h"

// Port 0 is a real port number, so an empty list is filled with 0xFF rather than zeros.
CRemoteControl::CRemoteControl(PageHooks hooks) : m_hooks(std::move(hooks)) { m_exclusion.fill(0xFF); }

void CRemoteControl::Ack() {
    // A window that has gone takes nothing; nothing is retried.
    if (m_controller) plat::SendMessageA(m_controller, WM_REMOTE_ACK, 0, 0);
}

void CRemoteControl::SendResult(WPARAM kind, LPARAM flag) {
    if (m_controller) plat::SendMessageA(m_controller, WM_REMOTE_RESULT, kind, flag);
}

LRESULT CRemoteControl::OnRegister(WPARAM wParam) {
    m_controller = reinterpret_cast<HWND>(wParam);
    Ack();
    return 1;
}

LRESULT CRemoteControl::OnResetVDevice() {
    if (m_hooks.vdeviceDown) m_hooks.vdeviceDown();
    if (m_hooks.vdeviceUp) m_hooks.vdeviceUp();
    Ack();
    return 1;
}

LRESULT CRemoteControl::OnMode() {
    m_remoteMode = true;
    return 0;
}

LRESULT CRemoteControl::OnStop() {
    if (m_hooks.stopAll) m_hooks.stopAll();
    return 1;
}

bool CRemoteControl::IsExcluded(BYTE port) const {
    // 0xFF marks an empty entry, never a port.
    return m_remoteMode && port != 0xFF && std::find(m_exclusion.begin(), m_exclusion.end(), port) != m_exclusion.end();
}

LRESULT CRemoteControl::OnStart(WPARAM wParam, LPARAM lParam) {
    if (m_remoteMode) {
        if (wParam == 1 && lParam != 0) {
            m_exclusion.fill(0xFF);
            std::memcpy(m_exclusion.data(), reinterpret_cast<const void*>(lParam), m_exclusion.size());
        }
        if (m_hooks.startAll) m_hooks.startAll();
        return 0;
    }
    // Without both lists this is a plain start of the whole page.
    if (wParam == 0 || lParam == 0) {
        if (m_hooks.startAll) m_hooks.startAll();
        return 1;
    }
    // Addresses this process did not hand over are never read.
    if (!CControllerEndpoint::IsPassingPortLists(wParam, lParam)) return 0;
    const auto* in = reinterpret_cast<const REMOTE_PORT_LIST*>(wParam);
    auto* out = reinterpret_cast<REMOTE_PORT_LIST*>(lParam);
    for (std::uint8_t i = 0; i < in->count; ++i) {
        // The pair 2, 3 becomes port 2 * 4 + 3 = 11.
        const auto port = static_cast<BYTE>(in->pairs[i][0] * 4 + in->pairs[i][1]);
        if (m_hooks.startPort) m_hooks.startPort(port);
        // A port that is no longer idle after its start call goes into the answer. The answer's
        // count is also the write position, and it stays within the number of ports asked for.
        if (m_hooks.portIdle && !m_hooks.portIdle(port) && out->count < in->count) {
            out->pairs[out->count][0] = in->pairs[i][0];
            out->pairs[out->count][1] = in->pairs[i][1];
            ++out->count;
        }
    }
    return 1;
}

LRESULT CRemoteControl::OnCopyData(LPARAM lParam) {
    if (lParam == 0) return 0;
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds->lpData == nullptr || cds->cbData < 4) return 1;  // no kind to read: nothing stored
    const auto* data = static_cast<const char*>(cds->lpData);
    std::int32_t kind = 0;
    // Copied rather than cast, because the sender's buffer need not be aligned for a 32-bit read.
    std::memcpy(&kind, data, sizeof kind);
    if (kind < 0 || kind > 2) return 1;
    // The text ends at its zero, or at the data's end.
    const char* text = data + 4;
    const std::size_t room = cds->cbData - 4;
    const std::string path(text, strnlen(text, room));
    if (CSettingConf* conf = m_hooks.settings ? m_hooks.settings() : nullptr) {
        switch (kind) {
            case 0: conf->SetFlashStructPath(path); break;
            case 1: conf->SetPindrelPath(path); break;
            default: conf->SetFlashUdpPath(path); break;
        }
    }
    Ack();
    return 1;
}
