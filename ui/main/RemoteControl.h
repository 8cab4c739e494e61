// The Main page's remote-control state and handlers: the controller window,
// the remote mode and the start exclusion list, and what each remote message
// does. The page keeps one and forwards the messages to it; what a start or
// a stop does on the page comes through the page's hooks.
//
// The list form of WM_REMOTE_START carries addresses, so it is taken only
// from the controller endpoint of this process (ui/main/Controller.h), which
// marks the lists it passes for the time of the call. Any other start outside
// remote mode with both words non-zero (the link's flag form before its mode
// request, a number from another process) is refused: nothing starts and the
// answer is 0.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/message.h"
#include "platform/wintypes.h"

class CSettingConf;

class CRemoteControl {
public:
    struct PageHooks {
        std::function<void()> startAll;           // CPelmoraDlg::OnStart
        std::function<void(BYTE port)> startPort; // the one start road (StartOnePort)
        std::function<bool(BYTE port)> portIdle;  // IThreadManage::IsPortIdle
        std::function<void()> stopAll;            // every slot's StopProduction
        std::function<void()> vdeviceDown;        // OnVDeviceDown (0, 0)
        std::function<void()> vdeviceUp;          // OnVDeviceUp (0, 0)
        std::function<CSettingConf*()> settings;  // the configuration manager, or null
    };

    explicit CRemoteControl(PageHooks hooks);

    LRESULT OnRegister(WPARAM wParam);
    LRESULT OnResetVDevice();
    LRESULT OnStart(WPARAM wParam, LPARAM lParam);
    LRESULT OnStop();
    LRESULT OnMode();
    LRESULT OnPoll() { return 0; }
    LRESULT OnCopyData(LPARAM lParam);

    // The results the page reports while ports run (0, 2 or 254).
    void SendResult(WPARAM kind, LPARAM flag);

    bool RemoteMode() const { return m_remoteMode; }
    HWND ControllerWindow() const { return m_controller; }
    // In remote mode: the port stands in the exclusion list (Start skips it).
    bool IsExcluded(BYTE port) const;

private:
    void Ack();

    PageHooks m_hooks;
    HWND m_controller = nullptr;
    bool m_remoteMode = false;
    std::array<BYTE, 256> m_exclusion;
};
