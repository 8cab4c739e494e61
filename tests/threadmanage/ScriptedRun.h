// Scripted production runs for tests of the thread manager: a run holds its
// port's thread until the test releases it (all runs at once, like a barrier)
// or until its drive is closed under it (a stop), then passes or fails as
// scripted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "drivemodel/DiskParam.h"
#include "tests/support/CountingCMD.h"
#include "threadmanage/PortRun.h"

namespace tmtest {

struct RunScript {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool ignoreClose = false;       // a hung drive: the run does not notice the stop
    std::map<BYTE, bool> fails;     // ports whose run fails
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> running{0};    // runs inside Production

    void Release() {
        std::lock_guard<std::mutex> lk(m);
        released = true;
        cv.notify_all();
    }
};

class CScriptedRun final : public IPortRun {
public:
    explicit CScriptedRun(std::shared_ptr<RunScript> s) : m_s(std::move(s)) { ++m_s->made; }
    ~CScriptedRun() override { ++m_s->destroyed; }
    e_Bool Init(_STR_DISK_PARAM* rec) override {
        m_rec = rec;
        return rec != nullptr;
    }
    e_Bool Production() override {
        ++m_s->running;
        auto* cmd = static_cast<testsupport::CCountingCMD*>(m_rec->pCmd);
        bool closed = false;
        std::unique_lock<std::mutex> lk(m_s->m);
        while (!m_s->released) {
            closed = !m_s->ignoreClose && cmd != nullptr && cmd->Counters()->openCount == 0;
            if (closed) break;
            m_s->cv.wait_for(lk, std::chrono::milliseconds(1));
        }
        --m_s->running;
        if (closed) return false;
        auto it = m_s->fails.find(m_rec->byPortNo);
        return it == m_s->fails.end() || !it->second;
    }

private:
    std::shared_ptr<RunScript> m_s;
    _STR_DISK_PARAM* m_rec = nullptr;
};

inline CProductionKit ScriptedKit(const std::shared_ptr<RunScript>& s, std::atomic<int>* loads = nullptr) {
    CProductionKit kit;
    kit.create = [s]() -> std::unique_ptr<IPortRun> { return std::make_unique<CScriptedRun>(s); };
    kit.onLoad = [loads] {
        if (loads) ++*loads;
    };
    kit.onUnload = [loads] {
        if (loads) --*loads;
    };
    return kit;
}

}  // namespace tmtest
