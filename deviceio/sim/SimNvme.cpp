/*
 * Simulates an NVMe controller and two ways to reach it. The controller logs each command, then
 * answers from a preset, from its identify pages or from data written earlier. The drive passes
 * NVMe commands straight through under a lock, unless a queued failure comes first. The bridge
 * takes SCSI vendor commands instead: a command block, data if there is any, then a trigger,
 * data-in or status step, the first of which runs the command.
 */
#include "deviceio/sim/SimNvme.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "deviceio/CdbFields.h"

namespace devsim {

using namespace CdbFields;

namespace {

constexpr BYTE kOpIdentify = 0x06;
constexpr std::uint64_t kNamespaceBlocks = 0x200000;

// Text is padded with spaces, cut at width and not terminated: "AB" in a field of 4 becomes "AB"
// and two spaces. The buffer must already reach off + width.
void PutText(Bytes& b, std::size_t off, std::size_t width, const std::string& s) {
    std::fill(b.begin() + off, b.begin() + off + width, ' ');
    std::memcpy(b.data() + off, s.data(), std::min(width, s.size()));
}

}  // namespace

SimNvmeController::SimNvmeController() = default;

// Presets go by opcode alone, for admin and I/O commands alike, and stay in force until replaced.
void SimNvmeController::SetAnswer(BYTE opcode, Answer a) { answers_[opcode] = std::move(a); }

void SimNvmeController::Execute(const plat::NvmeCommand& cmd, plat::NvmeResult& res) {
    res = plat::NvmeResult{};
    res.status = plat::PtStatus::Ok;
    Executed ex;
    ex.cmd = cmd;
    // The data pointer belongs to the caller and may dangle later, so the log keeps a copy of the
    // outgoing bytes instead.
    ex.cmd.data = nullptr;
    // The low two bits of an NVMe opcode give the data direction: 01 to the device, 10 from it.
    // Identify, 0x06, ends in 10 and so reads.
    bool toDevice = (cmd.opcode & 0x03) == 0x01;
    bool fromDevice = (cmd.opcode & 0x03) == 0x02;
    const BYTE* in = static_cast<const BYTE*>(cmd.data);
    if (toDevice && in) ex.dataOut.assign(in, in + cmd.dataLen);
    log_.push_back(ex);

    Bytes reply;
    auto it = answers_.find(cmd.opcode);
    // A preset wins over the built-in behaviour, identify included; data sent with such a command
    // is logged but not stored for reading back.
    if (it != answers_.end()) {
        res.nvmeStatus = it->second.status;
        res.result = it->second.result;
        reply = it->second.data;
    } else if (cmd.admin && cmd.opcode == kOpIdentify) {
        // The page the CNS field of dword 10 names: 1 the controller, 0 the
        // namespace, of the drive's one namespace only (else Invalid
        // Namespace or Format, as firmware refuses ID 0 there); any other
        // page is refused (Invalid Field in Command).
        const DWORD cns = cmd.cdw10 & 0xFF;
        if (cns == 0 && cmd.nsid != kSimNamespaceId) {
            res.nvmeStatus = 0x000B;
        } else if (cns == 1) {
            reply.assign(4096, 0);
            PutText(reply, 4, 20, serial);
            PutText(reply, 24, 40, model);
            PutText(reply, 64, 8, firmware);
        } else if (cns == 0) {
            reply.assign(4096, 0);
            for (int i = 0; i < 8; ++i) {
                reply[static_cast<std::size_t>(i)] = static_cast<BYTE>(kNamespaceBlocks >> (8 * i));  // size
                reply[static_cast<std::size_t>(8 + i)] = static_cast<BYTE>(kNamespaceBlocks >> (8 * i));  // capacity
            }
        } else {
            res.nvmeStatus = 0x0002;
        }
    } else if (toDevice) {
        // Clearing the direction bits pairs a write with its read: what 0xC1 sends is stored under
        // 0xC0, where 0xC2 finds it. Each write replaces the one before.
        written_[static_cast<BYTE>(cmd.opcode & 0xFC)] = ex.dataOut;
    } else if (fromDevice) {
        reply = written_[static_cast<BYTE>(cmd.opcode & 0xFC)];
    }
    if (fromDevice && cmd.data) FillFrom(reply, static_cast<BYTE*>(cmd.data), cmd.dataLen);
}

void SimNvmeDrive::ExecScsi(const plat::ScsiRequest&, plat::ScsiResult& res) {
    res = plat::ScsiResult{};
    res.status = plat::PtStatus::BadRequest;
}

void SimNvmeDrive::ExecNvme(const plat::NvmeCommand& cmd, plat::NvmeResult& res) {
    plat::MutexLock lk(lock_);
    // Failures are used up in the order queued, one per command. A command failed this way never
    // reaches the controller and so is missing from the log.
    if (!failures_.empty()) {
        res = plat::NvmeResult{};
        res.status = failures_.front();
        failures_.erase(failures_.begin());
        return;
    }
    ctl_.Execute(cmd, res);
}

void SimNvmeDrive::FailNext(plat::PtStatus status) {
    plat::MutexLock lk(lock_);
    failures_.push_back(status);
}

std::vector<SimNvmeController::Executed> SimNvmeDrive::Log() const {
    plat::MutexLock lk(lock_);
    return ctl_.Log();
}

void SimM2Bridge::Run() {
    // Each command block runs once, however many steps follow it; without this check the status
    // step would run the command again.
    if (ran_ || block_.size() < 512) return;
    ran_ = true;
    plat::NvmeCommand c;
    c.admin = true;
    // The NVMe command starts at byte 8 of the block, so its dword 10, at offset 40, lies at byte
    // 48.
    c.opcode = block_[8];
    c.nsid = GetLe32(block_.data() + 12);
    c.cdw10 = GetLe32(block_.data() + 48);
    c.cdw11 = GetLe32(block_.data() + 52);
    c.cdw12 = GetLe32(block_.data() + 56);
    c.cdw13 = GetLe32(block_.data() + 60);
    c.cdw14 = GetLe32(block_.data() + 64);
    c.cdw15 = GetLe32(block_.data() + 68);
    Bytes buf = dataOut_;
    // One buffer serves both directions, so it takes the larger size; only the data-in length is
    // copied back.
    if (buf.size() < dataIn_.size()) buf.resize(dataIn_.size());
    c.data = buf.empty() ? nullptr : buf.data();
    c.dataLen = static_cast<DWORD>(buf.size());
    ctl_.Execute(c, last_);
    dataIn_.assign(buf.begin(), buf.begin() + std::min(buf.size(), dataIn_.size()));
}

void SimM2Bridge::Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    const BYTE* cdb = req.cdb;
    BYTE* d = static_cast<BYTE*>(req.data);
    res.transferred = req.dataLen;
    if (cdb[0] == 0xFF) {
        // Only the form without data is counted; with data the command is accepted and nothing
        // else happens.
        if (req.dataLen == 0) ++fixed_;
        return;
    }
    if (cdb[0] != 0xA1) {
        SetCheckCondition(res, 0x05, 0x20, 0x00);
        return;
    }
    // A 24-bit big-endian byte count: 00 10 00 means 4096.
    DWORD len = (static_cast<DWORD>(cdb[3]) << 16) | (static_cast<DWORD>(cdb[4]) << 8) | cdb[5];
    switch (cdb[1]) {
        case 0x00:
        case 0x80:
            block_.assign(d, d + std::min<DWORD>(req.dataLen, 512));
            if (block_.size() < 4 || std::memcmp(block_.data(), "NVME", 4) != 0) {
                ++badBlocks_;
                // A bad signature also discards the block accepted before, so a following trigger
                // finds nothing to run.
                block_.clear();
                SetCheckCondition(res, 0x05, 0x24, 0x00);
                return;
            }
            dataOut_.clear();
            dataIn_.clear();
            ran_ = false;
            return;
        case 0x03:
        case 0x83:
            dataOut_.assign(d, d + len);
            return;
        case 0x81: Run(); return;
        case 0x82:
            // Must be sized before Run, which takes the transfer length from it.
            dataIn_.assign(len, 0);
            Run();
            FillFrom(dataIn_, d, req.dataLen);
            return;
        case 0x0F:
        case 0x8F: {
            // Runs commands that had no trigger or data-in step; otherwise it does nothing.
            Run();
            std::memset(d, 0, req.dataLen);
            // An injected status applies once and hides the real one. Otherwise byte 22 tells only
            // success from failure: NVMe status 0x000B appears as 1.
            BYTE st = nextStatus_ != 0 ? nextStatus_ : (last_.nvmeStatus != 0 ? 1 : 0);
            nextStatus_ = 0;
            if (req.dataLen > 22) d[22] = st;
            if (req.dataLen >= 8) PutLe32(d + 4, last_.result);
            return;
        }
        default: SetCheckCondition(res, 0x05, 0x24, 0x00); return;
    }
}

}  // namespace devsim
