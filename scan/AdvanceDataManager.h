// The advance data: production metadata the station keeps on the drive, in
// reserved rows of every enabled channel/CE, so that a later production, an
// upgrade or an RDT run can restore it without the station's files.
//
// CAdvanceDataManager holds what both managers share: the reserved rows,
// the per-CE unit contexts, the row allocation the address manager handed
// out, the request data it hands to the table writer and the read-back
// machinery. CTarqAdvanceDataManager (the main controller's) adds the
// per-channel/CE advance records, the allocation limits, the code switch
// before reading and its own error codes (first one wins): 1 the code switch
// failed, 3 a CE's page needs cannot be computed, 4 a row allocation failed
// or its first block lies beyond the maximum block number.
//
// The managers never write to the drive: SaveAdvanceData appends table maps
// that the flow writes through its table writer; the request data stays
// with the manager until it is destroyed. Every read is a flash read through
// the table reader given to Init. Read failures are silent; the base's
// codes ("AdvanceDataManage": 2 no advance record, 4 it does not unpack, 5
// the channel/CE is not valid) and the read codes of GetAdvanceRdtInfo reach
// the flow's error object only while the report switch is set.
//
// Mode 0 is the main manager (every use writes what a CE's context built
// afresh from the records of that moment writes: the row step's context is
// kept for the save and renewed there, the entries whose plain bytes
// changed built again), mode 1 the backup manager (contexts are built once
// by GetAdvanceAddr and kept as they are). One manager per production thread; no lock. Every pointer given is
// borrowed and must outlive the manager's use of it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/TabTypes.h"
#include "platform/wintypes.h"
#include "scan/AdvanceFormats.h"
#include "scan/AdvanceUnit.h"
#include "scan/AdvanceUnitReader.h"

class CAddrManagerBasic;
class CBaseFlashConf;
class CCodeManage;
class CErrorCode;
struct T_LDPC_CODER;
struct UNIVERSAL_DISK_PARAM_T;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;
namespace scan {
class ITableEnvir;
}

inline constexpr char ADVANCE_BASE_ERROR_KEY[] = "AdvanceDataManage";
inline constexpr char ADVANCE_ERROR_KEY[] = "TarqAdvanceDataManage";

namespace adv {

enum : short {
    ERR_CODE_SWITCH = 1,
    ERR_NO_RECORD = 2,   // base
    ERR_PAGE_NEEDS = 3,
    ERR_ALLOC = 4,
    ERR_UNPACK = 4,      // base
    ERR_NOT_VALID = 5,   // base and derived
    ERR_RDT_EMPTY = 7,
    ERR_UNREADABLE = 10,
};

// A row found by the searches: {channel, CE, 0, plane, block, page}.
struct FoundRow {
    BYTE ch = 0;
    BYTE ce = 0;
    BYTE zero = 0;
    BYTE plane = 0;
    DWORD block = 0;
    DWORD page = 0;
    bool operator==(const FoundRow&) const = default;
};
static_assert(sizeof(FoundRow) == 12);

using SlcMaxTable = std::array<std::array<DWORD, 4>, 128>;

}  // namespace adv

class CAdvanceDataManager {
  public:
    CAdvanceDataManager(int mode, CErrorCode* errors);
    virtual ~CAdvanceDataManager();
    CAdvanceDataManager(const CAdvanceDataManager&) = delete;
    CAdvanceDataManager& operator=(const CAdvanceDataManager&) = delete;

    // Clears out; per enabled channel/CE (its LUN 0 enabled and present, else
    // 0 at once) the first reserved row holding a valid index record, the
    // TLC-flagged one tried before the SLC-flagged one. 1 when out is not empty.
    virtual int CheckLunBlk(_STR_DEVICE_INFO* info, std::vector<adv::FoundRow>& out);
    // Appends the write requests of every enabled channel/CE of info, one
    // table map per CE. 0 when a CE fails; maps appended for earlier CEs stay.
    int SaveAdvanceData(std::vector<TAB_MAP>& requests, _STR_DEVICE_INFO* info, adv::AllocMap& alloc);
    // Appends the rows found by the searches; 0 when there are none.
    int GetBlockLists(std::vector<adv::FoundRow>& out) const;

    // Set by the RDT download flow around its restore, and by the readers
    // that tell records without RDT information from a failed read; it
    // changes only where the codes are reported.
    void SetReportSwitch(int on) { m_nReport = on; }

  protected:
    // Every enabled (channel, CE): channel below the count, below 8 and not
    // off; CE likewise below 16.
    static std::vector<std::pair<BYTE, BYTE>> EnabledCes(const _STR_DEVICE_INFO* info);
    static bool Lun0Present(const _STR_DEVICE_INFO* info, BYTE ch, BYTE ce);
    void LoadReservedRows();
    std::optional<adv::Geometry> GeometryOf() const;
    adv::ReadShape Shape() const;
    DWORD BlocksPerLun() const;
    DWORD PagesPerBlock() const;
    // The pages of a block an index can lie on: the rows are handed out
    // among a block's SLC pages only, and rows past the pages a block really
    // has name no page at all.
    DWORD IndexPagesInBlock() const;
    BYTE Planes() const;
    // The plane count a unit's key carries.
    BYTE UnitPlanes() const;
    // What a unit for (ch, ce) of info is built from now; nullopt without geometry.
    std::optional<adv::UnitInput> InputFor(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info, BYTE planes) const;
    // A new unit context for (ch, ce) of info.
    std::unique_ptr<adv::CAdvanceUnit> NewUnit(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info, BYTE planes) const;
    // The main manager's context of the row step for the save of (ch, ce),
    // renewed to what it would be built from now; null when there is none
    // or it cannot be renewed. It leaves the manager either way.
    std::unique_ptr<adv::CAdvanceUnit> TakeRowUnit(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info, BYTE planes);
    // Keeps the main manager's context of the row step for the save, while
    // the plain bytes kept stay within kMaxRowUnitBytes.
    void KeepRowUnit(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info, std::unique_ptr<adv::CAdvanceUnit> unit);
    // The context of (ch, ce, mode): kept by the backup manager, else fresh.
    adv::CAdvanceUnit* UnitFor(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info, BYTE planes,
                               std::unique_ptr<adv::CAdvanceUnit>& temp);

    // The walk over the reserved rows of LUN 0 of (ch, ce): rows up to the
    // per-LUN block limit (x pages per block) and the page limit (0xFFFF:
    // none); the first that reads as a unit of the mode is kept.
    std::optional<adv::UnitRead> RangeSearch(BYTE ch, BYTE ce, DWORD blockLimit, DWORD pageLimit, BYTE mode);
    // The same walk, taking only the row of the block and page given, on lun.
    std::optional<adv::UnitRead> DirectedSearch(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, BYTE mode);
    // ceil(maximum block / (valid channels x CEs x LUNs)); 0xFFFF stays none;
    // nullopt when the product is 0.
    std::optional<DWORD> LunBlockLimit(DWORD maxBlock) const;
    void ReportBase(short code);

    CErrorCode* m_pErrSink;
    int m_nReport = 0;
    int m_nMode;
    std::vector<DWORD> m_reservedRows;
    CBaseFlashConf* m_pFlash = nullptr;
    adv::TabRead m_read;
    T_LDPC_CODER* m_pCoder = nullptr;
    _STR_DEVICE_INFO* m_pDevInfo = nullptr;
    adv::AllocMap m_alloc;
    // The bytes every request handed out points into.
    std::deque<std::vector<BYTE>> m_requestData;
    // The advance records to store, by channel x 16 + CE (empty: none).
    std::array<std::vector<BYTE>, 128> m_records;
    // Advance records read back, by channel x 16 + CE.
    std::array<std::vector<BYTE>, 128> m_decoded;
    // Contexts by (channel x 16 + CE, record mode).
    std::map<std::pair<int, int>, std::unique_ptr<adv::CAdvanceUnit>> m_units;
    // The main manager builds a CE's context for the rows and again for the
    // save; the first is kept and renewed, not built again, by the same key.
    // Its plain bytes are kept up to kMaxRowUnitBytes (the largest table
    // drive's records take about 0.4 MB); beyond, a save builds afresh, so
    // very large records cost no more memory than before.
    std::map<std::pair<int, int>, std::unique_ptr<adv::CAdvanceUnit>> m_rowUnits;
    std::size_t m_rowUnitBytes = 0;
    static constexpr std::size_t kMaxRowUnitBytes = 8u << 20;
    std::vector<adv::FoundRow> m_found;
    // Shared by every unit this manager builds (units are built in const
    // steps; the cache changes no result).
    mutable adv::PackCache m_packs;
};

class CTarqAdvanceDataManager : public CAdvanceDataManager {
  public:
    CTarqAdvanceDataManager(int mode, CErrorCode* flowErrors);
    ~CTarqAdvanceDataManager() override;

    // read: the flash read of the flow's table writer. Loads the reserved
    // rows (mode 3 for "ED3" flash, else 0); clears the advance records.
    int Init(adv::TabRead read, _STR_DEVICE_INFO* info, CBaseFlashConf* flash, T_LDPC_CODER* coder, DWORD maxBlock,
             DWORD maxPage);

    // Unless info's mode word is set, first rebuilds the advance record of
    // every enabled channel/CE from the lists, DiskInfo.bin and ParamLog.bin
    // (missing: empty; unreadable: 0 without a code); then allocates the
    // rows of every CE into out. 0 with code 3 or 4.
    int GetAdvanceAddr(CAddrManagerBasic* addr, const std::string& paramLogPath, _STR_DEVICE_INFO* info,
                       const adv::RdtInfoList* rdt, const adv::BlockTableList* tables, const std::string& diskInfoPath,
                       adv::AllocMap& out);
    // The four new SLC maximum block numbers of every present record. All
    // values are checked first: one at or above the blocks per LUN gives 0
    // and leaves every record as it was; else each record's XOR is renewed.
    int SetNewSlcMaxBlkNo(const adv::SlcMaxTable& values);

    // Restores info from the drive: a unit per enabled channel/CE, found at
    // the UDP's table-block rows when udp names them, else by the range
    // search. 1 when every channel/CE was restored.
    int RestoreAdvanceDeviceInfo(scan::ITableEnvir* envir, _STR_DEVICE_INFO* info, const UNIVERSAL_DISK_PARAM_T* udp,
                                 CCodeManage* code);
    // out becomes 8 x 16 entries: the RDT information of every enabled
    // channel/CE's advance record; 0 at the first that cannot be read or
    // holds none.
    int GetAdvanceRdtInfo(const UNIVERSAL_DISK_PARAM_T* udp, CCodeManage* code, scan::ITableEnvir* envir,
                          adv::RdtInfoList& out);
    // The logical-write count of the first enabled channel/CE's record; 0
    // when unreadable or both halves are 0xFFFFFFFF.
    int GetLgWrContFromAdvanceData(DWORD out[2]);
    // The first enabled channel/CE's 6-byte entries appended to out, and its
    // trailing block into the manager's 48-byte block.
    int CollectAdvanceEntries(_STR_DEVICE_INFO* info, std::vector<adv::Entry6>& out);
    // Upgrade: every channel/CE the disk record's models name; readable
    // records give their tables and RDT information, the first readable one
    // also DiskInfo.bin (exactly 3740 bytes; decoded over disk with the live
    // port, disk number, device name, command object and window kept) and
    // ParamLog.bin (not empty). 0 when the switch fails, no record reads or
    // the first one's parts do not fit.
    int ReadAdvanceData(CCodeManage* code, scan::ITableEnvir* envir, adv::BlockTableList& tables,
                        adv::RdtInfoList& rdt, _STR_DISK_PARAM* disk, std::vector<BYTE>& paramLog);
    // Two passes over all CEs, TLC-flagged indexes first, rows beyond the
    // block and page limits skipped.
    int CheckLunBlk(_STR_DEVICE_INFO* info, std::vector<adv::FoundRow>& out) override;

    static std::string InitAdvanceErrKey() { return ADVANCE_ERROR_KEY; }

    void SetEntryList(const std::vector<adv::Entry6>* entries) { m_pEntries = entries; }
    const std::vector<adv::Entry6>* EntryList() const { return m_pEntries; }
    void SetBlock48(const std::array<BYTE, adv::Record::TRAIL_SIZE>& b) { m_block48 = b; }
    const std::array<BYTE, adv::Record::TRAIL_SIZE>& Block48() const { return m_block48; }
    void SetLgWrCont(DWORD low, DWORD high) { m_lgWr = {low, high}; }
    std::array<DWORD, 2> LgWrCont() const { return m_lgWr; }
    WORD FirstError() const { return m_wFirstErr; }
    WORD LastError() const { return m_wLastErr; }
    // The record stored for (ch, ce), and the one read back last.
    const std::vector<BYTE>& RecordOf(BYTE ch, BYTE ce) const { return m_records[ch * 16 + ce]; }
    const std::vector<BYTE>& DecodedRecordOf(BYTE ch, BYTE ce) const { return m_decoded[ch * 16 + ce]; }

  private:
    void Record(WORD code);
    void ReportFlow(short code);
    // The code switch before reading; logFirst: log the first switch.
    bool SwitchForRead(CCodeManage* code, scan::ITableEnvir* envir, bool logFirst);
    bool BuildRecords(const _STR_DEVICE_INFO* info, const adv::RdtInfoList* rdt, const adv::BlockTableList* tables,
                      const std::string& paramLogPath, const std::string& diskInfoPath);
    // Reads, unpacks and checks the advance record of (ch, ce) into m_decoded.
    std::optional<adv::AdvanceRecord> ReadAdvanceRecord(BYTE ch, BYTE ce, const UNIVERSAL_DISK_PARAM_T* udp);
    bool FirstEnabled(BYTE& ch, BYTE& ce) const;

    CErrorCode* m_pFlowErrors;
    DWORD m_dwMaxBlock = 0xFFFF;
    DWORD m_dwMaxPage = 0xFFFF;
    WORD m_wFirstErr = 0;
    WORD m_wLastErr = 0;
    const std::vector<adv::Entry6>* m_pEntries = nullptr;
    std::array<BYTE, adv::Record::TRAIL_SIZE> m_block48{};
    std::array<DWORD, 2> m_lgWr = {0xFFFFFFFF, 0xFFFFFFFF};
};
