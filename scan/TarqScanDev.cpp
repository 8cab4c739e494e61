#include "scan/TarqScanDev.h"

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

}  // namespace

int CTarqNorScanDev::ScanDataOut(BYTE* block, BYTE* data, DWORD length) {
    return Forward(m_pCmd->WriteFlash(block, data, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadFlash(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::ScanParamOp1(BYTE* param, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadInfoBlock(param, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length, DWORD) {
    return Forward(m_pCmd->ReadInfoBlockEx(param, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqNorScanDev::SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ExecFlashCmd(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadFlash(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ReadInfoBlockEx(param, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanDataOut(BYTE* block, BYTE* data, DWORD length) {
    return Forward(m_pCmd->WriteFlash(block, data, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::ScanParamOp1(BYTE* param) {
    return Forward(m_pCmd->ReadInfoBlock(param, nullptr, 0), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ExecFlashCmd(block, buffer, length), *m_pCmd, m_ErrorCode);
}

int CTarqPreScanDev::SendScanCmd2(BYTE* block, BYTE* buffer, DWORD length) {
    return Forward(m_pCmd->ExecFlashCmd(block, buffer, length), *m_pCmd, m_ErrorCode);
}

}  // namespace scan
