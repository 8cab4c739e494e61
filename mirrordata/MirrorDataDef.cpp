/*
 * Keeps a request's data pointer in step with the buffer it may own, through copying, allocation
 * and release.
 */
#include "mirrordata/MirrorDataDef.h"

namespace MirrorDataMgrDef {

_RWE_REQUEST::_RWE_REQUEST(const _RWE_REQUEST& other)
    : byChannel(other.byChannel),
      byCe(other.byCe),
      byLun(other.byLun),
      dwRow(other.dwRow),
      dwColumn(other.dwColumn),
      dwDataLen(other.dwDataLen),
      pDataBuff(other.pDataBuff),
      dwDataBuffSize(other.dwDataBuffSize),
      userData(other.userData),
      eccStatus(other.eccStatus),
      byOption(other.byOption),
      dwType(other.dwType),
      m_ownedData(other.m_ownedData) {
    // A copy of an owned buffer must point at its own copy, not the source's.
    if (other.OwnsData()) pDataBuff = m_ownedData.data();
}

_RWE_REQUEST& _RWE_REQUEST::operator=(const _RWE_REQUEST& other) {
    if (this != &other) {
        // Copying first leaves the target untouched if an allocation throws. The move then hands
        // over the vector's storage, so the copied pointer stays valid.
        _RWE_REQUEST copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BYTE* _RWE_REQUEST::AllocData(DWORD size) {
    // May move the storage, so the pointer is taken afterwards and earlier ones become invalid.
    m_ownedData.assign(size, 0);
    pDataBuff = m_ownedData.data();
    dwDataBuffSize = size;
    return pDataBuff;
}

void _RWE_REQUEST::Release() {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<BYTE>().swap(m_ownedData);
    std::vector<BYTE>().swap(userData);
    std::vector<WORD>().swap(eccStatus);
    pDataBuff = nullptr;
    dwDataBuffSize = 0;
}

void ReleaseRweRequest(_RWE_REQUEST& req) { req.Release(); }

}  // namespace MirrorDataMgrDef
