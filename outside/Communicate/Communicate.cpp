/*
 * Exchanges fixed-size messages with local peers through one shared manager. An arriving message
 * is announced to the main window with the peer's number, which the program passes to Receive to
 * fetch it. The manager is made on first request, and its pointer is valid only until
 * ReleaseCommunicateManger.
 */
#include "outside/Communicate/CommunicateMag.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/localsocket.h"

namespace {

class CCommunicateMag final : public ICommunicateMag {
public:
    ~CCommunicateMag() override { m_server.Stop(); }

    BOOL Init() override {
        plat::CLocalSocketServer::Options options;
        if (!CommunicateSocketPath(options.path)) return FALSE;
        // Equal limits mean that a queued message has exactly this size, which the memcpy in
        // Receive relies on.
        options.minMessage = options.maxMessage = COMMUNICATE_MESSAGE_SIZE;
        options.queueLimit = COMMUNICATE_PEER_QUEUE;
        const auto announce = [](std::uint32_t peer) {
            if (HWND main = plat::GetMainWindow()) plat::PostMessageA(main, WM_COMMUNICATE_NOTICE, peer, 0);
        };
        return m_server.Start(options, announce, nullptr) ? TRUE : FALSE;
    }

    BOOL Send(std::uint32_t peer, const BYTE* message) override {
        if (!message) return FALSE;
        return m_server.Send(peer, message, COMMUNICATE_MESSAGE_SIZE) ? TRUE : FALSE;
    }

    BOOL IsCommMessage(UINT msg, WPARAM) override { return msg == WM_COMMUNICATE_NOTICE; }

    BOOL Receive(std::uint32_t peer, BYTE* buffer) override {
        if (!buffer) return FALSE;
        std::vector<unsigned char> message;
        if (!m_server.Receive(peer, message)) return FALSE;
        std::memcpy(buffer, message.data(), COMMUNICATE_MESSAGE_SIZE);
        return TRUE;
    }

private:
    plat::CLocalSocketServer m_server;
};

std::mutex g_managerMutex;
std::unique_ptr<CCommunicateMag> g_manager;

}  // namespace

extern "C" __attribute__((visibility("default"))) ICommunicateMag* GetCommunicateManger() {
    std::lock_guard<std::mutex> guard(g_managerMutex);
    if (!g_manager) g_manager = std::make_unique<CCommunicateMag>();
    return g_manager.get();
}

extern "C" __attribute__((visibility("default"))) int ReleaseCommunicateManger() {
    // The manager is moved out under the lock but destroyed when the function returns, so the
    // server's Stop does not run while g_managerMutex is held.
    std::unique_ptr<CCommunicateMag> manager;
    {
        std::lock_guard<std::mutex> guard(g_managerMutex);
        manager = std::move(g_manager);
    }
    return manager ? 1 : 0;
}
