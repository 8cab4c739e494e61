// A scripted stand-in for the RDT-scan firmware behind the command set:
// information blocks by (channel, CE) for request 0x56 and pages by
// (channel, CE, row) for page reads, with a manager that asks it directly
// (no firmware switch), on a small geometry. For the tests and fuzz targets
// of page reading, assembly and judgement.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <tuple>
#include <vector>

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/ChCeModel.h"
#include "scan/RdtInfoManage.h"
#include "tests/support/CountingCMD.h"

namespace rdttest {

namespace F = TarqRdtForm;
using Bytes = std::vector<BYTE>;

class CScriptedRdtCmd : public testsupport::CCountingCMD {
  public:
    int ExecVendorCmd(BYTE* req, BYTE* data, DWORD len) override {
        if (req[0] != F::kInfoRequest) return 0;
        auto it = info.find({req[4], req[5]});
        if (it == info.end() || data == nullptr) return 0;
        std::memcpy(data, it->second.data(), std::min<std::size_t>(len, it->second.size()));
        return 1;
    }
    int ReadFlash(BYTE* req, BYTE* buf, DWORD len) override {
        reads.push_back(Bytes(req, req + F::ReadCmd::SIZE));
        auto it = pages.find({req[F::ReadCmd::CHANNEL], req[F::ReadCmd::CE], LeLoad32(req, F::ReadCmd::ROW)});
        if (it == pages.end() || failReads) return 0;
        std::memset(buf, 0, len);
        std::memcpy(buf, it->second.data(), std::min<std::size_t>(len, it->second.size()));
        return 1;
    }
    std::map<std::pair<BYTE, BYTE>, Bytes> info;
    std::map<std::tuple<BYTE, BYTE, DWORD>, Bytes> pages;
    std::vector<Bytes> reads;
    bool failReads = false;
};

// Records cut from bytes, a 2-byte length before each, placed channel-major
// into a table of two channels by three CEs (the fuzz targets' input form).
inline scan::RdtRecordTable RecordsFromBytes(const BYTE* data, std::size_t size) {
    scan::RdtRecordTable table(2, std::vector<scan::RdtRecordEntry>(3));
    std::size_t at = 0;
    for (std::size_t i = 0; i < 6 && at + 2 <= size; ++i) {
        const std::size_t n = std::min<std::size_t>(LeLoad16(data, at), size - at - 2);
        scan::RdtRecordEntry& e = table[i / 3][i % 3];
        e.data.assign(data + at + 2, data + at + 2 + n);
        e.dwLen = static_cast<DWORD>(n);
        at += 2 + n;
    }
    return table;
}

// A manager that reads the information block straight from the command set.
class CScriptedRdtManage : public CRDTInfoManage {
  public:
    explicit CScriptedRdtManage(CBasicCMD* cmd) {
        m_pBasicCmd = cmd;
        m_bSetErr = 1;
    }
    bool GetRdtInfo(BYTE ch, BYTE ce, BYTE* out) override {
        BYTE rec[512] = {F::kInfoRequest, 1, 0, 0, ch, ce, 4, 0};
        if (m_pBasicCmd->ExecVendorCmd(rec, out, F::Info::SIZE) == 0 || LeLoad32(out, 0) != F::Info::TAG0) {
            RecordCmdError(RdtErr::INFO_REQUEST);
            return false;
        }
        return true;
    }
    // luns LUNs of blocks blocks, planes planes, 64 rows a block.
    void SetGeometry(BYTE luns, WORD blocks, BYTE planes, const char* flashId = "2CC40832A600") {
        m_flashParam = _STR_FLASH_PARAM{};
        std::strncpy(m_flashParam.szFlashId, flashId, sizeof(m_flashParam.szFlashId) - 1);
        m_flashParam.byLunOfChip = luns;
        m_flashParam.wBlockOfLun = blocks;
        m_flashParam.wRealPageOfBlock = 64;
        m_flashParam.byPlaneNum = planes;
        m_exFlashInfo.tClstInfo.wTabClstDmaLen = 8;
    }
};

// Channel and CE models with exactly the given (channel, CE) pairs present.
struct PresentModels {
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    PresentModels(std::initializer_list<std::pair<BYTE, BYTE>> pairs) {
        InitChannelModel(ch);
        InitCeModel(ce);
        for (auto [c, e] : pairs) {
            ch.abyChannel[c] = 0;
            ce.abyCe[c][e] = 0;
            ch.byChannelNum = std::max<BYTE>(ch.byChannelNum, static_cast<BYTE>(c + 1));
            ce.byCeNum = std::max<BYTE>(ce.byCeNum, static_cast<BYTE>(e + 1));
        }
    }
};

// Erase, program and read on, one SLC and one TLC loop, no thresholds.
inline _STR_RDT_PARAM AllSwitchesOn() {
    _STR_RDT_PARAM p;
    p.IS_ERASE = p.IS_PROGRAM = p.IS_READ = 1;
    p.SLC_LOOP = p.TLC_LOOP = 1;
    return p;
}

// A summary page (with its tags) naming one SLC loop page at poolRow.
inline Bytes SummaryNaming(DWORD poolRow) {
    Bytes s(F::kPageSize, 0);
    LeStore32(s.data(), 0, F::Summary::TAG0);
    LeStore32(s.data(), 4, F::Summary::TAG1);
    s[F::Summary::SLC_LOOP_LOC] = 1;
    LeStore32(s.data(), F::Summary::SLC_LOOP_LOC + F::PageLoc::ROWS1, poolRow);
    return s;
}

// A status page of one group: every block of every LUN reads value(lun, block).
template <typename Fn>
Bytes StatusPage(DWORD luns, DWORD blocks, DWORD page, Fn value, bool poolMark = false) {
    const DWORD cap = F::Status::Cap(luns);
    Bytes p(F::kPageSize, F::Status::kNotTested);
    for (DWORD n = 0; n < luns; ++n) {
        BYTE* sec = p.data() + std::size_t{n} * (cap + 8);
        std::memset(sec, 0, 8);
        if (poolMark && n == 0) std::memcpy(sec, F::kPoolMark, 4);
        for (DWORD b = page * cap; b < std::min((page + 1) * cap, blocks); ++b) sec[8 + b - page * cap] = value(n, b);
    }
    return p;
}

}  // namespace rdttest
