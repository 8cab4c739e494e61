// The I/O driver of a real drive (and of the station's simulated main-
// controller drive, which answers the same command blocks): each request
// becomes a 512-byte command block of CRealEnvir sent through the caller's
// CBasicCMD. A failed read or environment send keeps the command object's
// first error in the driver's store.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "mirrordata/IODriver/DriverBase.h"

namespace osmerel {

class CRealIODriver : public CDriverBase<CRealEnvir> {
  public:
    // One address entry of a multi-plane operation (20 bytes). The read form
    // uses the first 8: 0, logical channel, logical die, unit number, row.
    // The write form: logical channel, logical die, 0, 0, the word-line map
    // entry's second and first byte, the entry's number, its dword, its last
    // word, 0, LUN_OF_CHIP.
    union _MULTI_PAGE_OP_ADDR {
        BYTE bytes[20];
    };
    static_assert(sizeof(_MULTI_PAGE_OP_ADDR) == 20);
    static constexpr DWORD kReadAddrLen = 8;
    static constexpr DWORD kWriteAddrLen = 20;

    using CDriverBase::CDriverBase;

    e_Bool MultiPageWrite(std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs) override;
    e_Bool Write(MirrorDataMgrDef::_RWE_REQUEST& req) override;
    e_Bool MultiPageRead(std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs) override;
    e_Bool Read(MirrorDataMgrDef::_RWE_REQUEST& req) override;
    // Sends nothing when the drive holds these very bytes from this driver's
    // last send and the command object counted no change since.
    e_Bool SendAnalyzeEnvir() override;
    void ForgetSentEnvir() override { m_bEnvirKept = false; }
    e_Bool IsRealDriver() override { return true; }
    void KeepReadPieces(bool on) override {
        m_bKeepPieces = on;
        if (!on) m_keptPieces.clear();
    }

  private:
    e_Bool SplitRead(MirrorDataMgrDef::_RWE_REQUEST& req);
    e_Bool RawUnitRead(MirrorDataMgrDef::_RWE_REQUEST& req);
    void KeepCmdError();

    // The environment this driver last sent with success, and the command
    // object's change count right after (m_bEnvirKept: both hold).
    bool m_bEnvirKept = false;
    std::vector<BYTE> m_keptEnvir;
    ULONGLONG m_ullEnvirChanges = 0;
    // While pieces are kept: the pieces the last split read brought, each
    // with its command block, and the command object's change count right
    // after. A piece is taken again only for the same block while the count
    // stays.
    bool m_bKeepPieces = false;
    struct KeptPiece {
        std::array<BYTE, CMD_BLOCK_SIZE> block{};
        std::vector<BYTE> bytes;
    };
    std::vector<KeptPiece> m_keptPieces;
    ULONGLONG m_ullPiecesChanges = 0;
    bool ReadPiece(BYTE* block, BYTE* into, DWORD len, std::vector<KeptPiece>& kept);
    // The read-form or write-form address list of a multi-plane operation.
    std::vector<BYTE> BuildAddrList(const std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs, bool write,
                                    DWORD& entries);
    // Checks the set (non-empty, type 5 first) and builds command 112 and its list.
    bool PrepareMulti(const std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs, bool write, BYTE* block,
                      std::vector<BYTE>& list, DWORD& entries);
};

}  // namespace osmerel
