// The main window of the drive-watcher tests: a thread of its own that
// records every WM_DISK_EVENT (kind and a copy of the record) and counts
// WM_DEVICECHANGE, and runs an optional hook inside the disk-event handler
// while the watcher waits for it.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "drivewatch/DiskInfo.h"
#include "platform/message.h"

namespace drivewatch_test {

class EventWindow {
public:
    using Hook = std::function<void(LPARAM kind, const _STR_DISK_INFO* rec)>;
    explicit EventWindow(Hook hook = {}) : m_hook(std::move(hook)) {
        std::promise<HWND> made;
        auto handle = made.get_future();
        m_thread = std::thread([this, &made] {
            HWND h = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                if (msg == WM_DEVICECHANGE) {
                    std::lock_guard<std::mutex> lk(m_mutex);
                    ++m_changes;
                }
                if (msg != WM_DISK_EVENT) return 0;
                const auto* rec = reinterpret_cast<const _STR_DISK_INFO*>(w);
                {
                    std::lock_guard<std::mutex> lk(m_mutex);
                    m_events.emplace_back(l, rec ? std::optional<_STR_DISK_INFO>(*rec) : std::nullopt);
                }
                if (m_hook) m_hook(l, rec);
                return 1;
            });
            made.set_value(h);
            MSG m;
            while (plat::GetMessageA(&m, nullptr, 0, 0)) plat::DispatchMessageA(&m);
            plat::DestroyWindow(h);
        });
        m_hWnd = handle.get();
    }
    ~EventWindow() {
        plat::PostMessageA(m_hWnd, WM_QUIT, 0, 0);
        m_thread.join();
    }
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;

    HWND Handle() const { return m_hWnd; }
    std::vector<std::pair<LPARAM, std::optional<_STR_DISK_INFO>>> Events() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_events;
    }
    // The records that came with one kind, in order.
    std::vector<_STR_DISK_INFO> Of(LPARAM kind) {
        std::vector<_STR_DISK_INFO> out;
        for (auto& [k, r] : Events())
            if (k == kind && r) out.push_back(*r);
        return out;
    }
    int Count(LPARAM kind) {
        int n = 0;
        for (auto& e : Events()) n += e.first == kind;
        return n;
    }
    int Changes() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_changes;
    }

private:
    Hook m_hook;
    std::mutex m_mutex;
    std::vector<std::pair<LPARAM, std::optional<_STR_DISK_INFO>>> m_events;
    int m_changes = 0;
    HWND m_hWnd = nullptr;
    std::thread m_thread;
};

}  // namespace drivewatch_test
