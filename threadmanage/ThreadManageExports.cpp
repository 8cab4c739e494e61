// The thread manager of libSorveth.so: built when the library is loaded, gone
// when it is unloaded. Its runs are the framework's CMultiProduction, on
// std::thread.
#include <memory>

#include "production/MultiProduction.h"
#include "threadmanage/ThreadManage.h"

namespace {

class CFrameworkRun final : public IPortRun {
public:
    e_Bool Init(_STR_DISK_PARAM* rec) override { return m_mp.Init(rec); }
    e_Bool Production() override { return m_mp.Production(); }

private:
    CMultiProduction m_mp;
};

CProductionKit FrameworkKit() {
    CProductionKit kit;
    kit.create = []() -> std::unique_ptr<IPortRun> { return std::make_unique<CFrameworkRun>(); };
    kit.onLoad = [] { CMultiProduction::InitReplaceEvent(); };
    kit.onUnload = [] { CMultiProduction::ReleaseReplaceEvent(); };
    return kit;
}

CThreadManage g_manager(FrameworkKit());

}  // namespace

extern "C" __attribute__((visibility("default"))) IThreadManage* GetThreadManage() {
    return &g_manager;
}
