#include "scan/TarqScanDev.h"

#include <algorithm>
#include <array>

#include "deviceio/TarqCMD.h"

namespace scan {

namespace {

// A failed transfer leaves the command object's first error, copied, in the
// device's store; a command object without one gives code 0, which does not
// become the device's first error unless none is set.
int Forward(int result, CBasicCMD& cmd, CErrorCode& store) {
    if (result != 0) return result;
    store.SetErrorCode(cmd.GetPartNameOfFirstErr(), static_cast<short>(cmd.GetFirstErrorCode()));
    return result;
}

// A scan script's parameter block is 288 bytes; the command set reads a whole
// request record from it (the parameters start at its byte 1, so it reads one
// byte past the block). The block goes out in a zero-padded record instead.
constexpr std::size_t kParamBlockSize = 288;

struct ParamRecord {
    explicit ParamRecord(const BYTE* param) {
        if (param != nullptr) std::copy_n(param, kParamBlockSize, bytes.begin());
        ptr = param != nullptr ? bytes.data() : nullptr;
    }
    std::array<BYTE, TARQ_FLASH_REQUEST_SIZE> bytes{};
    BYTE* ptr;
};

}  // namespace

int CTarqNorScanDev::ScanDataOut(BYTE* block, BYTE* data, DWORD length) {
    return Forward(m_pCmd->WriteFlash(block, data, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadFlash(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::ScanParamOp1(BYTE* param, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadInfoBlock(ParamRecord(param).ptr, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length, DWORD) {
    return Forward(m_pCmd->ReadInfoBlockEx(ParamRecord(param).ptr, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ExecFlashCmd(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadFlash(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadInfoBlockEx(ParamRecord(param).ptr, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanDataOut(BYTE* block, BYTE* data, DWORD length) {
    return Forward(m_pCmd->WriteFlash(block, data, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanParamOp1(BYTE* param) {
    return Forward(m_pCmd->ReadInfoBlock(ParamRecord(param).ptr, nullptr, 0), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ExecFlashCmd(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::SendScanCmd2(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ExecFlashCmd(block, buffer, length), *m_pCmd, m_ErrorCode);
}

}  // namespace scan
