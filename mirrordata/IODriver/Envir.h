// Driver environments: what the drive's table-reading firmware needs to read
// its own tables (the flash-descriptor block, "FDL block", and the LDPC
// matrix), the boot table's read settings and the drive's channel and CE
// layout, and the translation of one _RWE_REQUEST into the parameter block
// that travels with the vendor command: the 512-byte command block of a real
// drive (CRealEnvir) or the 120-byte record of the simulated one (CSimEnvir).
//
// Channels, CEs and LUNs are numbered logically in every block: only present
// ones count, as the firmware numbers them.
//
// Construction takes the flash's descriptor, the MCU's ECC modes and the
// settings; when there is no descriptor, or no ECC mode reaches the data
// cluster's mode, or a model names more than the descriptor's maps hold, the
// environment is not usable (IsUsable false) and no driver is built over it.
// An environment is used by the one thread that uses its driver.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "deviceio/TarqMirrorForm.h"
#include "mirrordata/MirrorDataDef.h"

class CBaseFlashConf;
class CBasicCMD;
class CWordLineMap;

namespace osmerel {

// Bytes of the FDL block the environment reads: TarqMirrorForm::Fdl.
namespace FdlByte = TarqMirrorForm::Fdl;

// The analysis environment: FDL block, matrix block, 12 zero bytes.
constexpr std::size_t ANALYZE_ENVIR_SIZE = TarqMirrorForm::Envir::kSize;
static_assert(FDL_PARAM_SIZE + LDPC_MATRIX_SIZE + 12 == ANALYZE_ENVIR_SIZE);
constexpr std::size_t CMD_BLOCK_SIZE = TarqMirrorForm::kSize;

class CEnvir {
  public:
    CEnvir(CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce);
    virtual ~CEnvir() = default;
    CEnvir(const CEnvir&) = delete;
    CEnvir& operator=(const CEnvir&) = delete;

    // Fills out (a zeroed 512-byte block) for one request; false for a
    // request the environment does not serve.
    virtual e_Bool BuildCmd(const MirrorDataMgrDef::_RWE_REQUEST& req, BYTE* out) = 0;

    DWORD GetUnitsPerReadEx() const { return m_fdl[FdlByte::UNITS_PER_READ_EX]; }
    DWORD GetUnitsPerRead() const { return m_fdl[FdlByte::UNITS_PER_READ]; }
    DWORD GetDataUnitSize() const { return DWORD{m_fdl[FdlByte::UNIT_SECTORS]} * 512; }
    DWORD GetDataUnitSizeEx() const { return DWORD{m_fdl[FdlByte::UNIT_SECTORS_EX]} * 512; }
    DWORD GetEccWordsPerUnit() const { return m_fdl[FdlByte::ECC_WORDS]; }
    DWORD GetEccWordsPerUnitEx() const { return m_fdl[FdlByte::ECC_WORDS_EX]; }
    DWORD GetRawUnitSize() const;
    DWORD GetUserDataSize() const { return m_fdl[FdlByte::USER_BYTES]; }
    DWORD GetUserDataSizeEx() const { return m_fdl[FdlByte::USER_BYTES_EX]; }

    // False when construction found no descriptor, no ECC mode or a layout
    // the descriptor's maps cannot hold (logged then).
    bool IsUsable() const { return m_bUsable; }

    void SetReadSetting(const READ_SETTING& setting) { m_readSetting = setting; }
    void SetFdlParam(const BYTE* fdl);
    void SetLdpcMatrix(const BYTE* matrix);
    void SetChCeModel(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce);

    const READ_SETTING& ReadSetting() const { return m_readSetting; }
    const std::array<BYTE, FDL_PARAM_SIZE>& FdlParam() const { return m_fdl; }
    const std::array<BYTE, LDPC_MATRIX_SIZE>& LdpcMatrix() const { return m_matrix; }
    const _STR_CHANNEL_MODEL& ChannelModel() const { return m_chModel; }
    const _STR_CE_MODEL& CeModel() const { return m_ceModel; }
    CBaseFlashConf* FlashConf() const { return m_pFlashConf; }
    const CWordLineMap* WordLineMap() const { return m_pWordLineMap; }

    // Logical numbering: the number of present channels before ch (0xFF when
    // ch is absent); the present CEs before ce in its channel (0xFF when
    // absent); logical CE x LUN_OF_CHIP + LUN (0 for an absent CE or a LUN
    // not below LUN_OF_CHIP).
    BYTE GetLogicalChannelIndex(BYTE ch) const;
    BYTE GetLogicalCeIndex(BYTE ch, BYTE ce) const;
    BYTE GetLogicalDieIndex(BYTE ch, BYTE ce, BYTE lun) const;

  protected:
    READ_SETTING m_readSetting;
    std::array<BYTE, FDL_PARAM_SIZE> m_fdl{};
    std::array<BYTE, LDPC_MATRIX_SIZE> m_matrix{};
    CBaseFlashConf* m_pFlashConf;
    const CWordLineMap* m_pWordLineMap = nullptr;
    _STR_CHANNEL_MODEL m_chModel;
    _STR_CE_MODEL m_ceModel;
    bool m_bUsable = false;
    // IS_USE_SLC_MODE of the extended record and IS_SUPPORT_SLC_MODE both set.
    bool m_bSlcMode = false;

  private:
    void BuildFromDescriptor();
};

class CRealEnvir : public CEnvir {
  public:
    using CEnvir::CEnvir;

    e_Bool BuildCmd(const MirrorDataMgrDef::_RWE_REQUEST& req, BYTE* out) override;
    // The analysis environment behind the header {0x01, 0x0C, 0x01, 0x00}.
    e_Bool SendAnalyzeEnvir(CBasicCMD* cmd);
    // Its bytes as they would be sent now.
    std::vector<BYTE> AnalyzeEnvirBytes() const;

    // Multi-plane blocks: the address list (command 112, read or write form)
    // and the user-data command (113; mode 2 reads user data). False when a
    // count does not fit 16 bits.
    e_Bool BuildMultiAddrCmd(const std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs, bool write, BYTE* out);
    e_Bool BuildMultiUserDataCmd(const std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs, int mode, BYTE* out);
    // The entry counts behind both blocks (0 when a product does not fit 16 bits).
    DWORD MultiAddrCount(std::size_t requests, bool write);

  private:
    e_Bool BuildParamCmd(const MirrorDataMgrDef::_RWE_REQUEST& req, BYTE* out);
    e_Bool BuildPageCmd(const MirrorDataMgrDef::_RWE_REQUEST& req, BYTE kind, BYTE* out);
    e_Bool BuildRawCmd(const MirrorDataMgrDef::_RWE_REQUEST& req, BYTE* out);
    void PutParamAddress(const MirrorDataMgrDef::_RWE_REQUEST& req, BYTE kind, BYTE* out) const;

    // The ECC code whose missing mode was last logged: a boot read asks for
    // many raw pages, the log says it once (-1: none logged).
    int m_missingEccLogged = -1;
};

class CSimEnvir : public CEnvir {
  public:
    using CEnvir::CEnvir;

    // The simulator's 120-byte record (deviceio/SimCmdRecord.h) for types 1-5.
    e_Bool BuildCmd(const MirrorDataMgrDef::_RWE_REQUEST& req, BYTE* out) override;
};

}  // namespace osmerel
