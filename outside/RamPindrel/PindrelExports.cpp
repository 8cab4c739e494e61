// The nine exports over the process's one simulator. Built twice: with
// PINDREL_FILES 0 (RamPindrel, memory only) and 1 (Pindrel_d, pages kept in
// files below the reference path between FreeFlash and the next FlashInit).
#define PINDREL_BUILD
#include "outside/RamPindrel/Pindrel.h"

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <string>

#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/PageFiles.h"
#include "platform/logsink.h"

#ifndef PINDREL_FILES
#error "PINDREL_FILES selects the build"
#endif

namespace {

using pindrel::CNandModel;
using pindrel::PageAddr;
using pindrel::Status;

// Calls share the lock; FlashInit, FreeFlash and SetRefPath take it alone.
struct Simulator {
    std::shared_mutex lock;
    std::string refPath;
    int opens = 0;
    std::unique_ptr<CNandModel> model;
};

Simulator& Sim() {
    static Simulator sim;
    return sim;
}

void Log(const std::string& text) { plat::WriteLogLine("Pindrel: " + text); }

// The page a block names: the LUN in its address byte, the row by the span
// rule. The command operation gives the page address relative to its LUN,
// reads and writes give it within the CE; both are taken, a page address in
// the span of a third LUN is not.
bool Target(const CNandModel& model, _STR_SIM_ADDR addr, const _STR_SIM_CMD& block, PageAddr& at) {
    const pindrel::Geometry& g = model.GetGeometry();
    const std::uint64_t lunOfAddress = block.pageAddress / g.LunSpan();
    if (lunOfAddress != 0 && lunOfAddress != block.addressByte) return false;
    at.channel = addr.channel;
    at.ce = addr.ce;
    if (!model.SplitPageAddress(block.pageAddress % g.LunSpan(), at)) return false;
    at.lun = block.addressByte;
    return model.ValidPage(at);
}

}  // namespace

int SendData(_STR_SIM_ADDR addr, const std::uint8_t* data, std::uint32_t column, std::uint32_t count) {
    Simulator& s = Sim();
    std::shared_lock<std::shared_mutex> lk(s.lock);
    return s.model && s.model->LoadRegister(addr.channel, addr.ce, column, data, count) ? 1 : 0;
}

int GetData(_STR_SIM_ADDR addr, std::uint8_t* buffer, std::uint32_t column, std::uint32_t count) {
    Simulator& s = Sim();
    std::shared_lock<std::shared_mutex> lk(s.lock);
    return s.model && s.model->CopyRegister(addr.channel, addr.ce, column, buffer, count) ? 1 : 0;
}

int SendCmd(_STR_SIM_ADDR addr, std::uint32_t flags, _STR_SIM_CMD* block) {
    Simulator& s = Sim();
    std::shared_lock<std::shared_mutex> lk(s.lock);
    if (!s.model || block == nullptr || block->length != pindrel::kSimCmdLength) return 0;
    PageAddr at;
    if (!Target(*s.model, addr, *block, at)) return 0;
    const bool slc = (flags & pindrel::kFlagSlc) != 0;
    switch (flags & ~pindrel::kFlagSlc) {
        case pindrel::kFlagWrite:
            if (block->totalSpare > sizeof block->spare) return 0;
            return s.model->ProgramRegister(at, block->spare, block->totalSpare, slc) == Status::Ok ? 1 : 0;
        case pindrel::kFlagRead:
        {
            const pindrel::Ecc ecc;
            return s.model->ReadToRegister(at, slc, &ecc) == Status::Ok ? 1 : 0;
        }
        case pindrel::kFlagCommand:
            switch (s.model->Erase(at.Die(), at.block, slc)) {
                case Status::Ok: return 1;
                case Status::Failed: return pindrel::kCmdStatusFailed;
                default: return 0;
            }
        default:
            return 0;
    }
}

int CheckRBReady(_STR_SIM_ADDR addr) {
    Simulator& s = Sim();
    std::shared_lock<std::shared_mutex> lk(s.lock);
    // Nothing is busy where there is no die: the command that follows fails.
    if (!s.model) return 1;
    if (!s.model->GetGeometry().HasCe(addr.channel, addr.ce)) return 1;
    return s.model->IsReady(addr.channel, addr.ce) ? 1 : 0;
}

int ReadInfo(_STR_SIM_ADDR addr, _STR_SIM_CMD* block) {
    Simulator& s = Sim();
    std::shared_lock<std::shared_mutex> lk(s.lock);
    if (!s.model || block == nullptr) return 0;
    const pindrel::Geometry& g = s.model->GetGeometry();
    const std::uint32_t n = std::min<std::uint32_t>(g.spareBytes, sizeof block->spare);
    if (!s.model->CopyRegister(addr.channel, addr.ce, g.pageBytes, block->spare, n)) return 0;
    block->length = pindrel::kSimCmdLength;
    block->totalSpare = static_cast<std::uint16_t>(n);
    return 1;
}

void SetRefPath(const char* path) {
    Simulator& s = Sim();
    std::unique_lock<std::shared_mutex> lk(s.lock);
    if (path != nullptr && s.opens == 0) s.refPath = path;
}

void FlashInit() {
    Simulator& s = Sim();
    std::unique_lock<std::shared_mutex> lk(s.lock);
    if (s.opens++ > 0) return;
    pindrel::ModelSetup setup;
    std::string why;
    if (!pindrel::ReadSetupFile(s.refPath, setup, why) || !(s.model = pindrel::BuildModel(setup, &why))) {
        Log("no flash at \"" + s.refPath + "\": " + why);
        return;
    }
    if (PINDREL_FILES && !pindrel::LoadFlashFiles(*s.model, s.refPath, why)) {
        Log("flash files at \"" + s.refPath + "\" not taken: " + why);
        s.model.reset();
    }
}

void FreeFlash() {
    Simulator& s = Sim();
    std::unique_lock<std::shared_mutex> lk(s.lock);
    if (s.opens == 0 || --s.opens > 0) return;
    std::string why;
    if (PINDREL_FILES && s.model && !pindrel::SaveFlashFiles(*s.model, s.refPath, why)) Log(why);
    s.model.reset();
}

void CleanUp() {}
