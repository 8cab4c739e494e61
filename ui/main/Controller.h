// The remote controller's endpoint: controller.sock beside the link's socket,
// with the same peer check (platform/localsocket.h), speaking the frames of
// ui/main/ControllerProtocol.h.
//
// The frame opens it on the user-interface thread. Each request becomes the
// window message it names, sent to the main window on that thread, so the
// page handles it as it would a controller window's. The page's controller
// "window" is the endpoint's own window: the WM_REMOTE_ACK and
// WM_REMOTE_RESULT the page sends there go out on the connection that
// registered last (nowhere once it has gone). Only the remote-control
// messages (0x2C00 to 0x2C0A) and WM_COPYDATA are taken; anything else is
// refused, and the page's internal messages never come from the socket.
//
// A path frame's text must be empty or a rooted path of at most 259
// characters, without control characters or a ".." component, that lies
// under the tool root or under one of the host folders of [REMOTE]
// PATH_ROOTS of \UserCfg\Setting.ini (apart by ';'); others are refused
// before the page sees them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/localsocket.h"
#include "platform/message.h"
#include "platform/threadsafety.h"
#include "platform/wintypes.h"
#include "ui/main/ControllerProtocol.h"

class CControllerEndpoint {
public:
    // Where requests go; the main window when not given.
    using Target = std::function<HWND()>;

    explicit CControllerEndpoint(Target target = nullptr);
    ~CControllerEndpoint();
    CControllerEndpoint(const CControllerEndpoint&) = delete;
    CControllerEndpoint& operator=(const CControllerEndpoint&) = delete;

    // Starts listening at the socket (the station's when path is empty); call
    // on the user-interface thread. False with the reason.
    bool Open(const std::string& path = std::string(), std::string* error = nullptr);
    void Close() EXCLUDES(m_lock);

    // Whether the page is in remote mode, asked before a start is handed on:
    // in remote mode the start's wParam is a flag, outside it the addresses of
    // port lists, so a form that does not fit the mode is refused.
    void SetRemoteModeQuery(std::function<bool()> query) { m_remoteMode = std::move(query); }

    // The window the page sends its acknowledgements and results to.
    HWND Window() const { return m_hWnd; }
    // True while a controller is connected.
    bool HasController() const EXCLUDES(m_lock);
    // The connection that registered last, 0 for none.
    std::uint32_t Registered() const EXCLUDES(m_lock);

    // True when a path frame's text may be stored (the rules above).
    static bool IsAcceptablePath(const std::string& path);
    // True while an endpoint of this thread hands the page these two port
    // lists (the list form of a start): only then are they addresses.
    static bool IsPassingPortLists(WPARAM in, LPARAM out);
    // Marks two port lists as handed over on this thread until destroyed.
    class PassingPortLists {
    public:
        PassingPortLists(const REMOTE_PORT_LIST* in, const REMOTE_PORT_LIST* out);
        ~PassingPortLists();
        PassingPortLists(const PassingPortLists&) = delete;
        PassingPortLists& operator=(const PassingPortLists&) = delete;

    private:
        const void* m_in;
        const void* m_out;
    };

private:
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void DrainRequests();
    void Handle(std::uint32_t peer, const controller::Frame& request);
    void HandleStart(std::uint32_t peer, const controller::Frame& request);
    void Reply(std::uint32_t peer, std::uint32_t message, std::uint32_t answer,
               std::vector<unsigned char> payload = {});
    void Notify(std::uint32_t message, std::uint32_t wParam, std::vector<unsigned char> payload);
    HWND TargetWindow() const;

    Target m_target;
    std::function<bool()> m_remoteMode;
    plat::CLocalSocketServer m_server;
    HWND m_hWnd = nullptr;
    bool m_draining = false;

    mutable plat::Mutex m_lock;
    std::uint32_t m_registered GUARDED_BY(m_lock) = 0;
    std::vector<std::uint32_t> m_waiting GUARDED_BY(m_lock);  // peers with requests
    std::vector<std::uint32_t> m_peers GUARDED_BY(m_lock);    // connected peers
};
