/*
 * Writes boot pieces to NAND or SPI flash and compares what comes back with the buffers they came
 * from. On NAND, Init must succeed first; WriteBoot then erases and sends the maps through
 * WalkMaps, and ReadBootCheck walks the same maps again in read mode. The walk cuts each map into
 * boot points, and PrepareBootInfo patches the caller's buffers before a point's pieces are
 * handled, so those buffers are both the data to write and the reference. The reports read the
 * record prepared last. The SPI route needs just SetSpiTarget and uses neither record nor reports.
 */
#include "WrAlgTabManage/WRBoot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include "WrAlgTabManage/BasicWrTab.h"
#include "boot/BootCheck.h"
#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "scan/TableEnvir.h"

using boot::LogRefusal;

namespace {

// Boot-table fields the record and the sums use.
constexpr std::size_t kTabBootMode = 1;
// Four counts in bytes 12 to 19; the record uses just whether each one is zero.
constexpr std::size_t kTabSeg0Units = 12;   // u16 [4]
constexpr std::size_t kTabSeg0Xor = 28;
constexpr std::size_t kTabSeg1Xor = 32;
constexpr std::size_t kTabSeg0Ram = 36;     // u32 [4]
constexpr std::size_t kTabMinLen = 80;      // the header the record reads
// The record takes the index's second word, bytes 4 to 7, so 8 bytes is the shortest usable piece.
constexpr std::size_t kIndexMinLen = 8;

// "通道,片选,BOOT序号,BOOT页地址" in code page 936, as the report readers expect it.
constexpr char kReportHeader[] =
    "\xCD\xA8\xB5\xC0,\xC6\xAC\xD1\xA1,BOOT\xD0\xF2\xBA\xC5,BOOT\xD2\xB3\xB5\xD8\xD6\xB7\r\n";

// The pieces of one kind that belong to the first boot number met from
// `from` on, up to the first piece of that kind with another boot number.
std::vector<const _STR_TAB_ADDR_INFO*> SelectTabType(const std::vector<const _STR_TAB_ADDR_INFO*>& pieces,
                                                     std::size_t from, DWORD kind) {
    // Pieces of other kinds are stepped over and do not end the run. With boot numbers 0, 0, 1 for
    // the wanted kind, a start at the first piece gives two pieces and a start at the third gives
    // one. The result points into the caller's map and is empty when the kind does not occur from
    // there on.
    std::vector<const _STR_TAB_ADDR_INFO*> out;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        const _STR_TAB_ADDR_INFO* p = pieces[i];
        if (p->dwTabKind != kind) continue;
        if (!out.empty() && p->dwBootNo != out.front()->dwBootNo) break;
        out.push_back(p);
    }
    return out;
}

// The data of a copy that starts at its piece 0: the pieces up to the one
// whose number + 1 is the count, as one buffer. Pieces that do not follow
// each other in one buffer give 0 (nothing may be read past a piece).
DWORD SumTabLen(const std::vector<const _STR_TAB_ADDR_INFO*>& list, std::size_t first) {
    // `first` must be a valid index. Three adjoining pieces of 4096 bytes numbered 0, 1, 2 with a
    // count of 3 give 12288. The caller treats the 0 of a gap like any other length that is too
    // short.
    DWORD sum = 0;
    const BYTE* start = list[first]->pData;
    for (std::size_t i = first; i < list.size(); ++i) {
        const _STR_TAB_ADDR_INFO* p = list[i];
        if (p->pData != start + sum) return 0;
        sum += p->dwLen;
        if (p->wPieceNo + 1u == p->wPieceCnt) return sum;
    }
    // The list ended before the last numbered piece: the length is what the present pieces hold.
    return sum;
}

// XOR does not depend on order, so neither the order of the lists nor that of the pieces changes
// the sum. An empty list adds nothing, which lets the caller pass an optional kind unchecked.
DWORD XorOfPieces(std::initializer_list<const std::vector<const _STR_TAB_ADDR_INFO*>*> lists) {
    DWORD x = 0;
    for (const auto* list : lists)
        for (const _STR_TAB_ADDR_INFO* p : *list) x ^= PublicW32::CalcXorDword(p->pData, p->dwLen);
    return x;
}

// Gives the map's own iteration order an index, which PrepareBootInfo needs for its start
// position. The pointers go stale if the map is changed while they are in use.
std::vector<const _STR_TAB_ADDR_INFO*> InOrder(const TAB_MAP& map) {
    std::vector<const _STR_TAB_ADDR_INFO*> out;
    out.reserve(map.size());
    for (const auto& r : map) out.push_back(&r);
    return out;
}

// The environment keeps its files under the station's log folder by a name
// relative to it; the boot test names its port's folder in full.
std::string EnvirName(const std::string& name) {
    const std::string logFolder = PublicW32::GetModulePath() + "\\UI_3\\log\\";
    // The rfind with position 0 tests for a prefix. A name of the log folder followed by "port1\"
    // becomes "port1"; a name outside that folder keeps its path and loses just its trailing
    // separators.
    std::string rel = name.rfind(logFolder, 0) == 0 ? name.substr(logFolder.size()) : name;
    while (!rel.empty() && (rel.back() == '\\' || rel.back() == '/')) rel.pop_back();
    return rel;
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares the types
// its unique_ptr members own; deleting them needs the complete types included above.
CWRBoot::CWRBoot() = default;
CWRBoot::~CWRBoot() = default;

// Sets the borrowed pointers first, then builds the environment, and the table writer last because
// it is given the environment's pointer. When the first Init fails, the writer stays null, and
// that is what the NAND operations test before they start.
bool CWRBoot::Init(const std::string& name, CBaseFlashConf* pBasicFlash, const _STR_EXTEND_FLASH_INFO* pExtFlash,
                   _STR_DEVICE_INFO* pDevInfo, CFDL** fdl, CBasicCMD* pCmd) {
    SetSpiTarget(name, pCmd, pBasicFlash, pExtFlash);
    m_pDevInfo = pDevInfo;
    m_pEnvir = std::make_unique<scan::CEnvirSetTarq>(fdl, EnvirName(name), 0);
    if (m_pEnvir->Init(pCmd, pDevInfo, pDevInfo, pBasicFlash, pExtFlash) == 0) {
        LogRefusal("CWRBoot::Init", "the table environment could not be initialised");
        return false;
    }
    m_pWrTab = std::make_unique<CBasicWrTab>("", "", pCmd, m_pEnvir.get());
    return true;
}

void CWRBoot::SetSpiTarget(const std::string& name, CBasicCMD* pCmd, CBaseFlashConf* pBasicFlash,
                           const _STR_EXTEND_FLASH_INFO* pExtFlash) {
    // The name is joined to file names as it stands, with no separator added, so it works as a
    // prefix and not simply as a folder.
    m_name = name;
    m_pCmd = pCmd;
    m_pBasicFlash = pBasicFlash;
    m_pExtFlash = pExtFlash;
}

// ---- the boot-information record -------------------------------------------------------

bool CWRBoot::PrepareBootInfo(const std::vector<const _STR_TAB_ADDR_INFO*>& pieces, std::size_t from) {
    // Works in two stages: the checks and the record come first, and the piece buffers are touched
    // only after the last check has passed. A refusal therefore leaves the buffers as they were,
    // though the record may be partly filled. Running it again on the same pieces with the same
    // fast-boot setting gives the same bytes, which lets the write and the check each call it.
    const char* where = "CWRBoot::PrepareBootInfo";
    m_record.fill(0);
    const auto index = SelectTabType(pieces, from, TAB_KIND_BOOT_INDEX);
    if (index.empty()) {
        LogRefusal(where, "no boot index piece");
        return false;
    }
    const _STR_TAB_ADDR_INFO& first = *index.front();
    if (first.pData == nullptr || first.dwLen < kIndexMinLen) {
        LogRefusal(where, "boot index piece of " + std::to_string(first.dwLen) + " bytes");
        return false;
    }
    BYTE* rec = m_record.data();
    LeStore32(rec, BootInfo::INDEX_ROW, first.dwRowAgain);
    // The record has 16 bits for the position, so higher bits are dropped here.
    LeStore16(rec, BootInfo::POINT, static_cast<WORD>(first.dwBlkOrPoint));
    rec[BootInfo::CHANNEL] = first.byCh;
    rec[BootInfo::CE] = first.byCe;
    LeStore32(rec, BootInfo::INFO_RAM_ADDR, LeLoad32(first.pData, 4));
    const std::string fast = CSettingConf::GetInstance()->GetCsBtFastBoot();
    // The comparison is exact: "True" and "TRUE" give 1, and other spellings, "true" among them,
    // give 0.
    LeStore32(rec, BootInfo::FAST_BOOT, fast == "True" || fast == "TRUE" ? 1u : 0u);

    const auto seg0 = SelectTabType(pieces, from, TAB_KIND_MAIN_CODE_SEG0);
    if (seg0.empty()) {
        LogRefusal(where, "no segment-0 main code piece");
        return false;
    }
    const auto code4 = SelectTabType(pieces, from, TAB_KIND_CODE_SEG0);
    const auto code7 = SelectTabType(pieces, from, TAB_KIND_CODE_SEG1);
    const auto seg1 = SelectTabType(pieces, from, TAB_KIND_MAIN_CODE_SEG1);
    const auto tabs = SelectTabType(pieces, from, TAB_KIND_BOOT_TAB);
    if (tabs.empty()) {
        LogRefusal(where, "no boot table piece");
        return false;
    }
    // The selected run may begin in the middle of a copy, while the table fields are read from the
    // start of one, so look for the first piece numbered 0.
    std::size_t t0 = 0;
    while (t0 < tabs.size() && tabs[t0]->wPieceNo != 0) ++t0;
    if (t0 == tabs.size()) {
        LogRefusal(where, "no boot table piece 0");
        return false;
    }
    BYTE* table = tabs[t0]->pData;
    const DWORD tabLen = SumTabLen(tabs, t0);
    const DWORD seg0Len = SumTabLen(seg0, 0);
    const DWORD seg1Len = seg1.empty() ? 0 : SumTabLen(seg1, 0);
    // 164 + 40 = 204 bytes: the record is copied into the first piece's buffer at offset 164 and
    // must end inside the joined code. Segment 1 is held to the same length only when it is
    // present.
    const std::size_t codeNeeds = BootInfo::IN_CODE + BootInfo::SIZE;
    if (table == nullptr || tabLen < kTabMinLen || seg0Len < codeNeeds || (!seg1.empty() && seg1Len < codeNeeds)) {
        LogRefusal(where, "boot table of " + std::to_string(tabLen) + " bytes, main code of " +
                              std::to_string(seg0Len) + " and " + std::to_string(seg1Len) +
                              " bytes: too short for the record or its fields");
        return false;
    }

    // At most 4, so the addresses copied below end at byte 36 of the record, where the fast-boot
    // word begins. Units of 8, 8, 8, 0 give a count of 3, and the table words at 36, 40 and 44 go
    // to record bytes 20, 24 and 28.
    BYTE count = 0;
    for (std::size_t i = 0; i < 4; ++i) count += LeLoad16(table, kTabSeg0Units + 2 * i) != 0 ? 1 : 0;
    rec[BootInfo::COUNT] = count;
    rec[BootInfo::TAB_ECC] = tabs.front()->byEccMode;
    rec[BootInfo::CODE_ECC] = seg0.front()->byEccMode;
    rec[BootInfo::BOOT_MODE_3] = table[kTabBootMode] == 3 ? 1 : 0;
    for (std::size_t i = 0; i < count; ++i)
        LeStore32(rec, BootInfo::RAM_ADDRS + 4 * i, LeLoad32(table, kTabSeg0Ram + 4 * i));

    // The copy has to come before the sum, since the sum covers the code bytes the record lands
    // in.
    std::memcpy(seg0.front()->pData + BootInfo::IN_CODE, rec, BootInfo::SIZE);
    LeStore32(table, kTabSeg0Xor, XorOfPieces({&seg0, &code4}));
    if (!seg1.empty()) {
        // Segment 1 carries its own count in the same record: three pieces give 4. The copy in
        // segment 0 has already been made and keeps the earlier count; m_record keeps this one.
        rec[BootInfo::COUNT] = static_cast<BYTE>(seg1.size() + 1);
        std::memcpy(seg1.front()->pData + BootInfo::IN_CODE, rec, BootInfo::SIZE);
        LeStore32(table, kTabSeg1Xor, XorOfPieces({&seg1, &code7}));
    }
    // Has to be the last change to the table: this byte covers everything after itself, including
    // the two segment sums just stored.
    table[0] = PublicW32::CalcXorByte(table + 1, tabLen - 1);
    return true;
}

// ---- NAND ----------------------------------------------------------------------------------

bool CWRBoot::EraseAllLunBlk(const std::vector<TAB_MAP>& maps) {
    // Walks channel, CE, LUN and block over the dies that have a device record. The erase is tried
    // on recorded bad blocks too; the record is consulted only after a refusal, to decide whether
    // that refusal matters.
    const char* where = "CWRBoot::EraseAllLunBlk";
    if (m_pWrTab == nullptr || m_pDevInfo == nullptr || m_pBasicFlash == nullptr) {
        LogRefusal(where, "not initialised");
        return false;
    }
    const BYTE planes = m_pBasicFlash->GetPlaneNum(0);
    const _STR_FLASH_PARAM& fp = m_pBasicFlash->m_tFlashParam;
    if (planes == 0 || fp.wRealPageOfBlock == 0) {
        LogRefusal(where, "the flash configuration names no plane count or no REAL_PAGE_OF_BLOCK");
        return false;
    }
    const _STR_DEVICE_MODEL& model = m_pDevInfo->model;
    const WORD badThreshold = GetBadBlkThreshold(m_pDevInfo);
    // The blocks the boot goes to, as channel, CE, LUN and block.
    std::set<std::tuple<BYTE, BYTE, BYTE, DWORD>> bootBlocks;
    // Dividing the row by the pages of a block drops the page: with 256 pages per block, row 773
    // is page 5 of block 3.
    for (const TAB_MAP& map : maps)
        for (const _STR_TAB_ADDR_INFO& piece : map)
            bootBlocks.emplace(piece.byCh, piece.byCe, piece.byLun, piece.dwRowAgain / fp.wRealPageOfBlock);
    // The fixed limits of 8 channels and 16 CEs hold whatever counts the model reports.
    for (BYTE ch = 0; ch < model.byChannelNum && ch < 8; ++ch) {
        if (model.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < model.atCe[ch].byCeNum && ce < 16; ++ce) {
            if (model.atCe[ch].abyCeOff[ce] != 0) continue;
            for (BYTE lun = 0; lun < fp.byLunOfChip; ++lun) {
                const CLunDevInfo* rec = GetLunDevInfo(m_pDevInfo, ch, ce, lun);
                // A die without a record has no known block count, so it is passed over without
                // failing the test.
                if (rec == nullptr) continue;
                for (DWORD block = 0; block < rec->blocks.size(); ++block) {
                    const _STR_TAB_ADDR_INFO piece = wrtab::ErasePiece(fp.dwMaxBytePerPage, fp.wRealPageOfBlock,
                                                                       planes, ch, ce, lun, block);
                    if (!m_pWrTab->EraseBlk(piece)) {
                        const std::string what = "erase of channel " + std::to_string(ch) + " CE " +
                                                 std::to_string(ce) + " LUN " + std::to_string(lun) + " block " +
                                                 std::to_string(block) + " failed";
                        // A bad block refuses its erase (the test's record
                        // knows no factory-bad block): only a block the boot
                        // goes to fails the test.
                        if (rec->blocks[block].byFlag > badThreshold) {
                            // This test comes first, so a block already recorded as bad is passed
                            // over even if a boot piece is meant for it.
                            LogRefusal(where, what + "; a bad block of the record");
                            continue;
                        }
                        if (bootBlocks.count({ch, ce, lun, block}) == 0) {
                            LogRefusal(where, what + "; no boot goes there");
                            continue;
                        }
                        LogRefusal(where, what);
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

// The erase also checks that Init has run, which is why WalkMaps can use the table writer without
// testing it.
bool CWRBoot::WriteBoot(const std::vector<TAB_MAP>& maps) {
    if (!EraseAllLunBlk(maps)) return false;
    return WalkMaps(maps, Pass::Write);
}

// Has to be given the maps that were written, because their buffers are what the drive's data is
// compared with.
bool CWRBoot::ReadBootCheck(const std::vector<TAB_MAP>& maps) {
    if (m_pWrTab == nullptr) {
        LogRefusal("CWRBoot::ReadBootCheck", "not initialised");
        return false;
    }
    return WalkMaps(maps, Pass::Read);
}

// With 256 pages per block, rows 0 to 20 form one boot point and a next piece at row 512 (block 2)
// starts another. A failed piece does not stop the walk, but a boot point that cannot be prepared
// ends it at once, without a report line for that point.
bool CWRBoot::WalkMaps(const std::vector<TAB_MAP>& maps, Pass pass) {
    const DWORD realPages = m_pBasicFlash != nullptr ? m_pBasicFlash->m_tFlashParam.wRealPageOfBlock : 0;
    if (realPages == 0) {
        LogRefusal("CWRBoot::WalkMaps", "the flash configuration names no REAL_PAGE_OF_BLOCK");
        return false;
    }
    bool allPassed = true;
    for (const TAB_MAP& map : maps) {
        const std::vector<const _STR_TAB_ADDR_INFO*> pieces = InOrder(map);
        if (pieces.empty()) continue;
        const BYTE mapCh = pieces.front()->byCh, mapCe = pieces.front()->byCe;
        if (!PrepareBootInfo(pieces, 0)) return false;
        Flags flags;
        DWORD block = pieces.front()->dwRowAgain / realPages;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const _STR_TAB_ADDR_INFO& piece = *pieces[i];
            if (piece.dwRowAgain / realPages != block) {
                // The old point must be closed before the next one is prepared, because its report
                // is taken from m_record. The &= evaluates its right side every time, so a point
                // is closed and reported even after an earlier one has failed.
                allPassed &= EndBootPoint(flags, pass, mapCh, mapCe);
                block = piece.dwRowAgain / realPages;
                flags = Flags();
                if (!PrepareBootInfo(pieces, i)) return false;
            }
            HandlePiece(piece, pass, flags);
        }
        // No block change follows the last boot point, so it is closed here.
        allPassed &= EndBootPoint(flags, pass, mapCh, mapCe);
    }
    return allPassed;
}

void CWRBoot::HandlePiece(const _STR_TAB_ADDR_INFO& piece, Pass pass, Flags& flags) {
    const DWORD kind = piece.dwTabKind;
    // The index and the table must be seen and must not fail; for the code kinds it is enough that
    // no piece failed. One bad piece stays recorded, since later good pieces cannot reset a flag.
    auto mark = [&](bool ok) {
        switch (kind) {
            case TAB_KIND_BOOT_INDEX:
                flags.indexSeen = true;
                flags.indexFailed |= !ok;
                break;
            case TAB_KIND_BOOT_TAB:
                flags.tableSeen = true;
                flags.tableFailed |= !ok;
                break;
            case TAB_KIND_MAIN_CODE_SEG0: flags.seg0 &= ok; break;
            default: flags.other &= ok; break;
        }
    };
    if (pass == Pass::Write) {
        // Dumped before the write, so the text exists even when the write fails.
        AppendTextDump("WDir", piece, piece.pData);
        mark(kind == TAB_KIND_BOOT_INDEX ? m_pWrTab->WriteBootIndex(piece, piece.pData)
                                         : m_pWrTab->WriteTab(piece, piece.pData));
        return;
    }
    // Starts as zeros; after a failed read the dump below shows whatever the buffer then holds.
    std::vector<BYTE> back(piece.dwLen, 0);
    // The boot index is written by its own call and read back with ReadTab, while the other kinds
    // use the WriteTab and ReadTabEx pair.
    const bool read = kind == TAB_KIND_BOOT_INDEX ? m_pWrTab->ReadTab(piece, back.data())
                                                  : m_pWrTab->ReadTabEx(piece, back.data());
    if (!read) {
        mark(false);
    } else if (piece.dwLen != 0 && std::memcmp(back.data(), piece.pData, piece.dwLen) != 0) {
        mark(false);
        DumpMismatch(piece.pData, back.data(), piece.dwLen);
    } else {
        mark(true);
    }
    AppendTextDump("RDir", piece, back.data());
}

// A good write pass leaves no line, since nothing has been compared yet; success is reported only
// by the read pass. A failure is reported by either pass, so one point can get two failure lines.
bool CWRBoot::EndBootPoint(const Flags& flags, Pass pass, BYTE mapCh, BYTE mapCe) {
    const bool good = flags.Good();
    if (good && pass == Pass::Read) {
        WriteSuccessBp();
        AppendReportLine(true, mapCh, mapCe);
    } else if (!good) {
        AppendReportLine(false, mapCh, mapCe);
    }
    return good;
}

// ---- reports and dumps ---------------------------------------------------------------------

std::string CWRBoot::NameFolder() const {
    // "logs\port1\run" gives "logs\port1\"; a name without a separator gives an empty string, and
    // the paths built on it are then relative.
    const std::size_t cut = m_name.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : m_name.substr(0, cut + 1);
}

// The file is chosen by the map's first piece, while the line's values come from the record.
// Channel 0, CE 1, point 3 and row 768 give "0x00,0x01,0x0003,0x000300". A file that cannot be
// written is logged and does not change the test's result.
void CWRBoot::AppendReportLine(bool success, BYTE mapCh, BYTE mapCe) {
    char file[64];
    std::snprintf(file, sizeof file, success ? "WriteSuccessBootInfo_%02d_%02d.csv" : "WriteFailBootInfo_%02d_%02d.csv",
                  mapCh, mapCe);
    const std::string path = m_name + file;
    if (!NameFolder().empty()) PublicW32::CreateMultiDir(NameFolder());
    std::string text;
    // Must be asked before the save creates the file; otherwise the header line would be missing.
    if (!PublicW32::IsFileExist(path)) text = kReportHeader;
    const BYTE* rec = m_record.data();
    char line[64];
    std::snprintf(line, sizeof line, "0x%02x,0x%02x,0x%04x,0x%06x\r\n", rec[BootInfo::CHANNEL], rec[BootInfo::CE],
                  LeLoad16(rec, BootInfo::POINT), LeLoad32(rec, BootInfo::INDEX_ROW));
    text += line;
    if (!PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), false))
        LogRefusal("CWRBoot::AppendReportLine", "cannot write " + path);
}

void CWRBoot::WriteSuccessBp() {
    const BYTE* rec = m_record.data();
    const WORD point = LeLoad16(rec, BootInfo::POINT);
    char section[32];
    // Channel 1, CE 0 and point 12 give the section "01_00_00000012", so a point that passes again
    // addresses the same section.
    std::snprintf(section, sizeof section, "%02d_%02d_%08d", rec[BootInfo::CHANNEL], rec[BootInfo::CE], point);
    const PublicW32::IIniFile ini(m_name + "\\successBp.txt");
    ini.WriteString(section, "CH", std::to_string(rec[BootInfo::CHANNEL]));
    ini.WriteString(section, "CE", std::to_string(rec[BootInfo::CE]));
    ini.WriteString(section, "BP", std::to_string(static_cast<ULONGLONG>(point)));
}

void CWRBoot::AppendTextDump(const char* leaf, const _STR_TAB_ADDR_INFO& piece, const BYTE* data) {
    if (data == nullptr || piece.dwLen == 0) return;
    char file[64];
    std::snprintf(file, sizeof file, "\\ch%02d_ce%02d_%04u.txt", piece.byCh, piece.byCe, piece.dwRowAgain);
    static constexpr char kHex[] = "0123456789abcdef";
    // Four characters per byte, two hex digits and a line end: 0xA5 becomes "a5" on its own line,
    // and a 4096-byte piece becomes 16384 characters.
    std::string text(static_cast<std::size_t>(piece.dwLen) * 4, '\0');
    for (DWORD i = 0; i < piece.dwLen; ++i) {
        char* line = text.data() + static_cast<std::size_t>(i) * 4;
        line[0] = kHex[data[i] >> 4];
        line[1] = kHex[data[i] & 0xF];
        line[2] = '\r';
        line[3] = '\n';
    }
    const std::string path = m_name + leaf + file;
    if (!PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), false))
        LogRefusal("CWRBoot::AppendTextDump", "cannot write " + path);
}

void CWRBoot::DumpMismatch(const BYTE* src, const BYTE* dst, DWORD len) {
    // Under the port's own folder, never a path shared by every port.
    const std::string dir = NameFolder() + "btDir";
    // The dump is an aid only: without the folder it is dropped, and the mismatch has already been
    // marked.
    if (!PublicW32::CreateMultiDir(dir)) return;
    PublicW32::SaveBuffToFile((dir + "\\src.bin").c_str(), src, len, true);
    PublicW32::SaveBuffToFile((dir + "\\dst.bin").c_str(), dst, len, true);
}

// ---- SPI -------------------------------------------------------------------------------------

bool CWRBoot::SpiCommand(WORD op, DWORD offset, DWORD len, BYTE* data) {
    // The record starts with the opcode at 0 and the offset at 4; what follows at 8 depends on the
    // command. A zero from ExecVendorCmd counts as failure.
    if (m_pCmd == nullptr) return false;
    BYTE record[SpiCmd::RECORD] = {};
    LeStore16(record, 0, op);
    LeStore32(record, 4, offset);
    if (op == SpiCmd::ERASE) {
        // An erase carries a fixed word where the other commands have their length, and transfers
        // no data: the length passed is 0 and the zero buffer is just a valid pointer.
        LeStore32(record, 8, SpiCmd::ERASE_WORD);
        BYTE zeros[SpiCmd::RECORD] = {};
        return m_pCmd->ExecVendorCmd(record, zeros, 0) != 0;
    }
    // The length is cut to 16 bits here, so SpiWriteRead refuses longer pieces beforehand. The
    // field at 10 counts 512-byte units rounded up: 1000 bytes give 2.
    LeStore16(record, 8, static_cast<WORD>(len));
    LeStore16(record, 10, static_cast<WORD>((len + 511) / 512));
    return m_pCmd->ExecVendorCmd(record, data, len) != 0;
}

bool CWRBoot::SpiWriteRead(const std::vector<TAB_MAP>& maps) {
    const char* where = "CWRBoot::SpiWriteRead";
    // Looks at all pieces before the first command, so one that cannot be written is refused while
    // the flash is still unchanged. The end is kept in 64 bits because offset plus length can
    // exceed 32.
    ULONGLONG end = 0;
    for (const TAB_MAP& map : maps) {
        for (const auto& r : map) {
            // The write carries the length in 16 bits.
            if (r.dwLen > 0xFFFF || (r.dwLen != 0 && r.pData == nullptr)) {
                LogRefusal(where, "SPI piece at " + std::to_string(r.dwRowAgain) + " of " + std::to_string(r.dwLen) +
                                      " bytes cannot be written");
                return false;
            }
            end = std::max<ULONGLONG>(end, ULONGLONG{r.dwRowAgain} + r.dwLen);
        }
    }
    // Rounds up to a whole sector: an end of 5000 becomes 8192, so the sectors at 0 and 4096 are
    // erased. The erase runs from offset 0, gaps between pieces included. It is finished before
    // the first write, because pieces may share a sector and a later erase would wipe one already
    // written.
    end = (end + SpiCmd::SECTOR - 1) / SpiCmd::SECTOR * SpiCmd::SECTOR;
    for (ULONGLONG at = 0; at < end; at += SpiCmd::SECTOR) {
        if (!SpiCommand(SpiCmd::ERASE, static_cast<DWORD>(at), 0, nullptr)) {
            LogRefusal(where, "SPI erase at " + std::to_string(at) + " failed");
            return false;
        }
    }
    std::vector<BYTE> back;
    for (const TAB_MAP& map : maps) {
        for (const auto& r : map) {
            if (r.dwLen == 0) continue;
            if (!SpiCommand(SpiCmd::WRITE, r.dwRowAgain, r.dwLen, r.pData)) {
                LogRefusal(where, "SPI write at " + std::to_string(r.dwRowAgain) + " failed");
                return false;
            }
            // Overwrites what the previous piece left, so old data cannot pass for this read.
            back.assign(r.dwLen, 0xFF);
            if (!SpiCommand(SpiCmd::READ, r.dwRowAgain, r.dwLen, back.data())) {
                LogRefusal(where, "SPI read at " + std::to_string(r.dwRowAgain) + " failed");
                return false;
            }
            if (std::memcmp(back.data(), r.pData, r.dwLen) != 0) {
                LogRefusal(where, "SPI piece at " + std::to_string(r.dwRowAgain) + " reads back different");
                return false;
            }
        }
    }
    return true;
}

// Sends 256 sector erases from offset 0 (0x100000 / 4096) and stops at the first failure. Nothing
// is read back, so true means that the commands were accepted.
bool CWRBoot::EraseSpi() {
    for (DWORD at = 0; at < SpiCmd::CHECK_SPAN; at += SpiCmd::SECTOR) {
        if (!SpiCommand(SpiCmd::ERASE, at, 0, nullptr)) {
            LogRefusal("CWRBoot::EraseSpi", "SPI erase at " + std::to_string(at) + " failed");
            return false;
        }
    }
    return true;
}
