#include "deviceio/sim/TarqSimNand.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"

namespace TarqSim {

namespace {

NandResult Map(pindrel::Status s) {
    switch (s) {
        case pindrel::Status::Ok: return NandResult::Ok;
        case pindrel::Status::Failed: return NandResult::Failed;
        case pindrel::Status::BadAddress: return NandResult::BadAddress;
        case pindrel::Status::Busy: return NandResult::Busy;
    }
    return NandResult::Failed;
}

pindrel::PageAddr ToPage(const NandAddress& at) { return {at.channel, at.ce, at.lun, at.block, at.page}; }

// A page's bytes on their way to or from the model: one buffer per thread,
// as every page operation of every drive needs one and a drive's commands
// come one after the other on its port's thread.
std::vector<BYTE>& RawPage(const NandGeometry& g) {
    thread_local std::vector<BYTE> raw;
    raw.resize(std::size_t{g.pageBytes} + g.spareBytes);
    return raw;
}

constexpr std::uint64_t kReadyWaitUs = 60'000'000;  // a minute of NAND time

}  // namespace

bool WaitReady(INandStore& nand, BYTE channel, BYTE ce) {
    std::uint64_t busy = nand.BusyForUs(channel, ce);
    if (busy == 0) return true;
    const std::uint64_t start = plat::NowUs();
    for (;;) {
        const std::uint64_t waited = plat::NowUs() - start;
        if (waited >= kReadyWaitUs) return nand.IsReady(channel, ce);
        plat::SleepUs(std::min(busy, kReadyWaitUs - waited));
        busy = nand.BusyForUs(channel, ce);
        if (busy == 0) return true;
    }
}

NandAddress SplitRow(const NandGeometry& g, BYTE channel, BYTE ce, DWORD row) {
    const std::uint64_t span = std::uint64_t{g.addressStep} * pindrel::Pow2AtLeast(g.blocksPerLun);
    const std::uint64_t within = row % span;
    NandAddress at;
    at.channel = channel;
    at.ce = ce;
    at.lun = static_cast<BYTE>(std::min<std::uint64_t>(row / span, 0xFF));
    at.block = static_cast<DWORD>(within / g.addressStep);
    at.page = static_cast<DWORD>(within % g.addressStep);
    return at;
}

pindrel::Geometry ToModelGeometry(const NandGeometry& g) {
    pindrel::Geometry m;
    m.channels = g.channels;
    m.cesPerChannel = g.cesPerChannel;
    m.lunsPerCe = g.lunsPerCe;
    m.planes = g.planes;
    m.blocksPerLun = g.blocksPerLun;
    m.pagesPerBlock = g.pagesPerBlock;
    m.addressStep = g.addressStep;
    m.pageBytes = g.pageBytes;
    m.spareBytes = g.spareBytes;
    m.id.fill(0);
    std::memcpy(m.id.data(), g.id.data(), g.id.size());
    return m;
}

NandGeometry FromModelGeometry(const pindrel::Geometry& m) {
    NandGeometry g;
    g.channels = m.channels;
    g.cesPerChannel = m.cesPerChannel;
    g.lunsPerCe = m.lunsPerCe;
    g.planes = m.planes;
    g.blocksPerLun = m.blocksPerLun;
    g.pagesPerBlock = m.pagesPerBlock;
    g.addressStep = m.addressStep;
    g.pageBytes = m.pageBytes;
    g.spareBytes = m.spareBytes;
    std::memcpy(g.id.data(), m.id.data(), g.id.size());
    return g;
}

ModelNandStore::ModelNandStore(const NandGeometry& geometry)
    : ModelNandStore(std::make_shared<pindrel::CNandModel>(ToModelGeometry(geometry))) {}

ModelNandStore::ModelNandStore(std::shared_ptr<pindrel::CNandModel> model)
    : m_model(std::move(model)), m_geometry(FromModelGeometry(m_model->GetGeometry())) {}

bool ModelNandStore::ReadId(BYTE channel, BYTE ce, BYTE id[6]) {
    BYTE all[8];
    if (!m_model->ReadId(channel, ce, all)) return false;
    std::memcpy(id, all, 6);
    return true;
}

NandResult ModelNandStore::Program(const NandAddress& at, const BYTE* data, const BYTE* spare) {
    std::vector<BYTE>& raw = RawPage(m_geometry);
    if (data) std::memcpy(raw.data(), data, m_geometry.pageBytes);
    else std::memset(raw.data(), 0xFF, m_geometry.pageBytes);
    if (spare) std::memcpy(raw.data() + m_geometry.pageBytes, spare, m_geometry.spareBytes);
    else std::memset(raw.data() + m_geometry.pageBytes, 0xFF, m_geometry.spareBytes);
    return Map(m_model->Program(ToPage(at), raw.data()));
}

NandResult ModelNandStore::Read(const NandAddress& at, BYTE* data, BYTE* spare) { return ReadAs(at, data, spare, false); }

NandResult ModelNandStore::ReadDecoded(const NandAddress& at, BYTE* data, BYTE* spare) {
    return ReadAs(at, data, spare, true);
}

NandResult ModelNandStore::ReadChecked(const NandAddress& at, BYTE* data, BYTE* spare, UncorrectedFrames& failed) {
    return ReadAs(at, data, spare, true, &failed);
}

NandResult ModelNandStore::ReadAs(const NandAddress& at, BYTE* data, BYTE* spare, bool decoded,
                                  UncorrectedFrames* failed) {
    std::vector<BYTE>& raw = RawPage(m_geometry);
    const pindrel::Ecc ecc;
    if (failed != nullptr) *failed = UncorrectedFrames{ecc.frameBytes, {}};
    const NandResult r =
        Map(decoded ? m_model->ReadDecoded(ToPage(at), raw.data(), ecc, false, nullptr,
                                           failed != nullptr ? &failed->starts : nullptr)
                    : m_model->Read(ToPage(at), raw.data()));
    if (r != NandResult::Ok) return r;
    if (data) std::memcpy(data, raw.data(), m_geometry.pageBytes);
    if (spare) std::memcpy(spare, raw.data() + m_geometry.pageBytes, m_geometry.spareBytes);
    // The firmware cannot make sense of a bad block's pages.
    return m_model->IsBadBlock({at.channel, at.ce, at.lun}, at.block) ? NandResult::Failed : NandResult::Ok;
}

NandResult ModelNandStore::Erase(BYTE channel, BYTE ce, DWORD block, BYTE lun) {
    return Map(m_model->Erase({channel, ce, lun}, block));
}

bool ModelNandStore::IsReady(BYTE channel, BYTE ce) {
    // Nothing is busy where there is no CE: the operation that follows fails.
    if (!m_model->GetGeometry().HasCe(channel, ce)) return true;
    return m_model->IsReady(channel, ce);
}

std::uint64_t ModelNandStore::BusyForUs(BYTE channel, BYTE ce) {
    if (!m_model->GetGeometry().HasCe(channel, ce)) return 0;
    return m_model->BusyForUs(channel, ce);
}

bool ModelNandStore::IsBadBlock(BYTE channel, BYTE ce, DWORD block, BYTE lun) {
    return m_model->IsBadBlock({channel, ce, lun}, block);
}

}  // namespace TarqSim
