// A recording scan environment and scan device for the plug-ins' shared
// helpers: every read-environment request, request and command kept, erase
// statuses answered from a script, and each operation able to fail.
#pragma once

#include <functional>
#include <vector>

#include "scan/BaseDev.h"
#include "scan/NorScanEnvir.h"

namespace scanfakes {

class CFakeEnvir : public scan::CNorScanEnvir {
  public:
    int BuildMultiScanCmd(_STR_MULTI_SCAN_REQ* req, BYTE*) override {
        multiReqs.push_back(std::vector<_STR_SCAN_ADDR>(req->pAddr, req->pAddr + req->dwAddrCnt));
        return 1;
    }
    int BuildScanCmd(_STR_SCAN_REQ* req, BYTE* out) override {
        reqs.push_back(*req);
        out[0] = static_cast<BYTE>(reqs.size());
        return buildFailsAt == reqs.size() ? 0 : 1;
    }
    int SwitchLunEnvir(BYTE, BYTE, BYTE, BYTE, int, int) override { return 1; }
    int SetReadEnvir(_STR_READ_ENVIR_REQ* req) override {
        readEnvirs.push_back(*req);
        return readEnvirResult;
    }
    int Placeholder9() override { return 1; }
    int SetFlashOpEnvir(_STR_FLASH_OP_REQ*) override { return 1; }
    int ReloadEnvir(int) override { return 1; }
    DWORD GetMaxScanAddrNum() override { return maxScanAddrs; }

    DWORD maxScanAddrs = 0;  // addresses a multi-address block takes: none by default
    std::vector<_STR_SCAN_REQ> reqs;
    std::vector<std::vector<_STR_SCAN_ADDR>> multiReqs;
    std::vector<_STR_READ_ENVIR_REQ> readEnvirs;
    std::size_t buildFailsAt = 0;  // 1-based request that BuildScanCmd refuses; 0 none
    int readEnvirResult = 1;
};

class CFakeDev : public scan::CNorScanBaseDev {
  public:
    int ScanDataOut(BYTE*, BYTE*, DWORD) override { return 1; }
    int ScanDataIn(BYTE* cmd, BYTE* data, DWORD length) override {
        ++reads;
        if (dataIn) dataIn(cmd, data, length);
        return 1;
    }
    int ScanParamOp1(BYTE*, BYTE*, DWORD) override { return 1; }
    int ScanParamOp2(BYTE*, BYTE*, DWORD, DWORD) override { return 1; }
    int Placeholder5(BYTE*, BYTE*, DWORD) override { return 1; }
    int SendScanCmd(BYTE*, BYTE* buffer, DWORD length) override {
        ++sends;
        if (answer) answer(sends, buffer, length);
        return sendFailsAt == sends ? 0 : 1;
    }
    int Placeholder7(BYTE*, BYTE*, DWORD, DWORD) override { return 1; }
    int Placeholder8(BYTE*, BYTE*, DWORD) override { return 1; }
    int Placeholder9(BYTE*, BYTE*, DWORD) override { return 1; }
    int Placeholder10(BYTE*, BYTE*, DWORD) override { return 1; }
    int Placeholder11(BYTE*, DWORD) override { return 1; }
    DWORD GetMaxDataLen() override { return maxDataLen; }

    DWORD maxDataLen = 0;  // the largest transfer: none by default
    std::size_t reads = 0;
    // Fills the data of a read; cmd is the block the environment built.
    std::function<void(const BYTE* cmd, BYTE* data, DWORD length)> dataIn;
    std::size_t sends = 0;
    std::size_t sendFailsAt = 0;  // 1-based send that fails; 0 none
    // Fills the status buffer of send number n (1-based).
    std::function<void(std::size_t n, BYTE* status, DWORD length)> answer;
};

}  // namespace scanfakes
