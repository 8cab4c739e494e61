// What the firmware left in a drive's boot area, read straight from flash
// through the I/O driver: the 32-byte boot index at one of 720 fixed
// candidate positions, the boot table it points to, the fly code (the
// firmware copy kept in flash) that the table describes, and the two UDP
// images inside the fly code.
//
// The layouts are the boot writer's (boot/BootTableFormat.h) and are read
// with its decoders, so the names follow it: a boot table has segments 0
// (G3 code) and 1 (G0 code) of up to four items each.
//
// Everything read from flash is distrusted: a boot table or code whose
// stated lengths do not fit its page or the buffer the Part sizes for it is
// refused before any byte is copied, with a log line naming the values, and
// the LUN counts as holding no boot content.
//
// One object per facade, on the facade's thread. The facade sets driver,
// flash configuration and models before any other call; none is owned.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/ChangeIdGeometry.h"
#include "common/ErrorCode.h"
#include "deviceio/TarqRamMap.h"
#include "mirrordata/MirrorDataDef.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"

class CBaseFlashConf;

namespace boot {
struct BootIndexRecord;
}

namespace osmerel {

class CIODriver;

// A position the boot ROM probes for the boot index.
struct BOOT_CANDIDATE {
    DWORD dwRow;
    DWORD dwColumn;  // byte offset in the page
};

constexpr std::size_t BOOT_CANDIDATE_NUM = 720;
constexpr BYTE BOOT_ANY = 0xFF;           // a channel, CE or LUN filter that allows all
constexpr DWORD G3_UDP_RAM_ADDR = TarqRam::G3_UDP;
constexpr DWORD G0_UDP_RAM_ADDR = TarqRam::G0_UDP;
constexpr std::size_t BOOT_TAB_PAGES = 3;  // pages the boot-table buffer holds

class CBootMirrorDataMgr {
public:
    CBootMirrorDataMgr();
    virtual ~CBootMirrorDataMgr();
    CBootMirrorDataMgr(const CBootMirrorDataMgr&) = delete;
    CBootMirrorDataMgr& operator=(const CBootMirrorDataMgr&) = delete;

    void SetIODriver(CIODriver* driver) { m_pIODriver = driver; }
    void SetFlashConf(CBaseFlashConf* conf) { m_pFlashConf = conf; }
    void SetChCeModel(const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel);

    // Appends every valid boot index on every present channel, CE and LUN
    // (rows as stored, no change-ID conversion). True also when none is
    // found; false only when the analysis environment cannot be sent.
    e_Bool GetAllBootIndexFromFlash(std::vector<AnalysisLayerDef::_BOOT_PAINT>& found);
    // The first valid boot index allowed by the filters (BOOT_ANY: any);
    // remembers where it was found.
    e_Bool FindBootIndex(BYTE index[32], BYTE chFilter, BYTE ceFilter, BYTE lunFilter);
    // The boot table the first allowed boot index points to, checked.
    e_Bool GetBootTab(std::vector<BYTE>& table, BYTE chFilter, BYTE ceFilter, BYTE lunFilter);
    // The fly code of segment 0 (G3) or 1 (G0) that table describes, read at
    // the last boot location and checked against the table's sum.
    e_Bool GetFlyCode(const std::vector<BYTE>& table, BYTE segment, std::vector<BYTE>& code);

    e_Bool GetG3Udp(AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& udp);
    e_Bool GetG0Udp(AnalysisLayerDef::T_G0_UDP& udp);
    // The whole fly-code item that holds the image.
    e_Bool GetG3UdpSegment(std::vector<BYTE>& item);
    e_Bool GetG0UdpSegment(std::vector<BYTE>& item);

    // The boot table, read once (no filters) and served from the copy while
    // the copy carries both magic words.
    e_Bool GetBootTabCopy(std::vector<BYTE>& table);

    // With keep on, a boot index once found is remembered with its exact
    // position and the boot table read through it; a later search whose
    // first allowed die is that die re-reads only that position and takes
    // the index, and the table read with it, when it still reads the same,
    // else sends the environment and searches afresh. A UDP fetch on the
    // kept die reads the fly code straight at the kept location: that read
    // is the re-read, and a code that no longer gives the kept table's sum
    // drops the location and searches afresh. The boot-table copy is then
    // the kept table of the first die. The UDP fetches and the copy search
    // the drive once instead of once each and read the table once. Off (the
    // default): every call searches from the first candidate.
    void SetKeepBootLocation(bool keep) {
        m_bKeepLocation = keep;
        m_kept = KEPT_INDEX{};
    }

    short GetFirstErrorCode() const { return m_pErrorCode->GetFirstErrorCode(); }
    std::string GetPartNameOfFirstErr() const { return m_pErrorCode->GetFirstErrorKey(); }
    // Channel, CE and LUN of the last boot index found; 0xFF each before.
    std::array<BYTE, 3> GetBootLocation() const { return m_abyBootLoc; }

    // The 720 positions in probing order, rows as the boot ROM counts them.
    static std::vector<BOOT_CANDIDATE> MakeBootCandidates();

private:
    // Row conversion for a drive whose flash is a changed ID of another
    // flash: the boot ROM counts rows in the other flash's pages per block.
    struct ROW_CONVERSION {
        DWORD fromPages = 0;  // 0: rows stay as they are
        DWORD toPages = 0;
    };
    bool GetRowConversion(ROW_CONVERSION& conv) const;
    static DWORD ConvertRow(const ROW_CONVERSION& conv, DWORD row);
    static void ConvertCandidateRows(const ROW_CONVERSION& conv, std::vector<BOOT_CANDIDATE>& candidates);

    // Calls probe(ch, ce, lun) for every present die allowed by the filters,
    // in channel, CE, LUN order, until it returns true.
    template <typename Probe>
    bool ForEachDie(BYTE chFilter, BYTE ceFilter, BYTE lunFilter, Probe probe) const;
    // One 32-byte kind-1 read at a candidate; true for a valid boot index.
    bool ProbeBootIndex(BYTE ch, BYTE ce, BYTE lun, const BOOT_CANDIDATE& cand, BYTE index[32]);
    // A kind-2 read at the boot location into dest (len bytes).
    bool ReadAtBootLocation(DWORD row, DWORD column, DWORD len, BYTE* dest);
    void CopyDriverError();

    enum class UDP_KIND { G3, G0 };
    // The UDP item of the first LUN whose boot table and fly code yield one:
    // the fly code and the item's offset and length in it.
    bool FindUdpItem(UDP_KIND kind, std::vector<BYTE>& code, std::size_t& offset, std::size_t& length);
    // The image (len bytes: the UDP size of the kind) or the whole item.
    bool GetUdpImage(UDP_KIND kind, BYTE* image, std::size_t len);
    bool GetUdpItem(UDP_KIND kind, std::vector<BYTE>& item);

    // The read settings a boot index gives for its table and code reads.
    void SetIndexReadSetting(const boot::BootIndexRecord& rec);
    // The fly code of a segment read at the kept location of that die, with
    // the kept table; false (and the location dropped when it was that die's)
    // when there is none or the code no longer checks.
    bool ReadKeptFlyCode(const std::array<BYTE, 3>& die, BYTE segment, std::vector<BYTE>& table,
                         std::vector<BYTE>& code);

    // The first die the filters allow, in walk order; false when none.
    bool FirstAllowedDie(BYTE chFilter, BYTE ceFilter, BYTE lunFilter, std::array<BYTE, 3>& die) const;

    // The last boot index found and where, for the kept-location form.
    struct KEPT_INDEX {
        bool valid = false;
        std::array<BYTE, 3> die{};
        BOOT_CANDIDATE cand{};
        std::array<BYTE, 32> index{};
        std::vector<BYTE> table;  // read through this index; empty until then
    };
    // The kept index answers a search with these filters (one re-read).
    bool KeptIndexHolds(BYTE chFilter, BYTE ceFilter, BYTE lunFilter, BYTE index[32]);

    CIODriver* m_pIODriver = nullptr;
    _STR_CHANNEL_MODEL m_tChannelModel{};
    _STR_CE_MODEL m_tCeModel{};
    CBaseFlashConf* m_pFlashConf = nullptr;
    std::array<BYTE, 3> m_abyBootLoc{0xFF, 0xFF, 0xFF};
    // The changed-ID geometry, read at the first conversion: every probe of
    // a boot search converts its rows, and building the other flash's
    // configuration each time would give the same geometry at a far higher
    // cost. The object keeps its own flash configuration for its life too.
    mutable std::optional<std::optional<CHANGE_ID_GEOMETRY>> m_changeIdGeo;
    std::vector<BYTE> m_vBootTabCopy;
    std::unique_ptr<CErrorCode> m_pErrorCode;
    bool m_bKeepLocation = false;
    KEPT_INDEX m_kept;
};

}  // namespace osmerel
