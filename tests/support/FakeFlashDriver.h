// An I/O driver for the analyser tests and fuzz targets: serves pages of byte
// images laid out per die, records every request, and reports a misuse (an
// analyser asking for more bytes than the buffer it hands over holds, a
// layout past a page) through onMisuse: a test failure unless replaced.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/ErrorCode.h"
#include "mirrordata/IODriver/IODriver.h"

namespace mirrortest {

struct DIE_ROW {
    BYTE ch = 0, ce = 0, lun = 0;
    DWORD row = 0;
    auto operator<=>(const DIE_ROW&) const = default;
};

// One request as the driver saw it.
struct SEEN_READ {
    DWORD type;
    DIE_ROW at;
    DWORD column;
    DWORD len;
};

class FakeFlashDriver : public osmerel::CIODriver {
public:
    explicit FakeFlashDriver(DWORD pageLen) : m_pageLen(pageLen) {}

    // Bytes of one page of one die from column on; the rest of a new page
    // reads as erased (0xFF).
    void Put(const DIE_ROW& at, DWORD column, const BYTE* data, std::size_t len) {
        if (column + len > m_pageLen) {
            onMisuse("laid out past a page");
            return;
        }
        auto [it, added] = pages.try_emplace(at, m_pageLen, BYTE{0xFF});
        std::copy_n(data, len, it->second.begin() + column);
    }
    void Put(const DIE_ROW& at, DWORD column, const std::vector<BYTE>& data) {
        Put(at, column, data.data(), data.size());
    }
    BYTE* At(const DIE_ROW& at, DWORD column) { return pages.at(at).data() + column; }

    e_Bool Read(MirrorDataMgrDef::_RWE_REQUEST& req) override {
        const DIE_ROW at{req.byChannel, req.byCe, req.byLun, req.dwRow};
        reads.push_back({req.dwType, at, req.dwColumn, req.dwDataLen});
        if (req.dwDataLen > req.dwDataBuffSize) onMisuse("read longer than its buffer");
        if (req.dwType != MirrorDataMgrDef::RWE_PARAM && req.dwType != MirrorDataMgrDef::RWE_RAW_PAGE) return false;
        if (failRows.count(at) != 0 || req.dwColumn + ULONGLONG{req.dwDataLen} > m_pageLen ||
            req.dwDataLen > req.dwDataBuffSize) {
            SetCmdError(kReadFailCode);
            return false;
        }
        const auto it = pages.find(at);
        if (it == pages.end()) {
            std::fill_n(req.pDataBuff, req.dwDataLen, BYTE{0xFF});
        } else {
            std::copy_n(it->second.begin() + req.dwColumn, req.dwDataLen, req.pDataBuff);
        }
        return true;
    }

    e_Bool SendAnalyzeEnvir() override {
        ++envirSent;
        if (!envirOk) SetCmdError(kEnvirFailCode);
        return envirOk;
    }
    void SetReadSetting(const osmerel::READ_SETTING* s) override { settings.push_back(*s); }
    void SetCmdError(WORD code) override { m_err.SetErrorCode("TarqCMD", static_cast<short>(code)); }
    WORD GetFirstErrorCode() override { return static_cast<WORD>(m_err.GetFirstErrorCode()); }
    std::string GetPartNameOfFirstErr() override { return m_err.GetFirstErrorKey(); }

    e_Bool MultiPageWrite(std::vector<MirrorDataMgrDef::_RWE_REQUEST>&) override { return false; }
    e_Bool Write(MirrorDataMgrDef::_RWE_REQUEST&) override { return false; }
    e_Bool MultiPageRead(std::vector<MirrorDataMgrDef::_RWE_REQUEST>&) override { return false; }
    void SetFdlParam(const BYTE*) override {}
    void SetLdpcMatrix(const BYTE*) override {}
    DWORD GetDataUnitSize() override { return 0; }
    DWORD GetUnitsPerRead() override { return 0; }
    DWORD GetUserDataSize() override { return 0; }
    DWORD GetUserDataSizeEx() override { return 0; }
    void SetChCeModel(const _STR_CHANNEL_MODEL&, const _STR_CE_MODEL&) override {}
    e_Bool IsRealDriver() override { return true; }

    // Reads of one type, in order.
    std::vector<SEEN_READ> ReadsOf(DWORD type) const {
        std::vector<SEEN_READ> out;
        std::copy_if(reads.begin(), reads.end(), std::back_inserter(out),
                     [type](const SEEN_READ& r) { return r.type == type; });
        return out;
    }

    static constexpr WORD kReadFailCode = 0x31;
    static constexpr WORD kEnvirFailCode = 0x32;

    std::function<void(const char*)> onMisuse = [](const char* what) { ADD_FAILURE() << what; };
    std::map<DIE_ROW, std::vector<BYTE>> pages;
    std::set<DIE_ROW> failRows;
    bool envirOk = true;
    int envirSent = 0;
    std::vector<SEEN_READ> reads;
    std::vector<osmerel::READ_SETTING> settings;

private:
    DWORD m_pageLen;
    CErrorCode m_err;
};

}  // namespace mirrortest
