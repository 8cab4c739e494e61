// The algorithm block map: which blocks of a drive already hold tables, and
// of which kinds (up to eight per block). Entries keep the order in which
// their blocks were first recorded.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "boot/TabTypes.h"

class CAlgBlkManage {
public:
    CAlgBlkManage() = default;
    virtual ~CAlgBlkManage() = default;

    // A block not yet in the map gets an entry with kind in its first slot;
    // a block already in it gets kind in its first free slot unless the
    // kind is there already or all eight slots are taken.
    void AddBlk(std::int32_t kind, const ALG_BLK_ADDR& addr);
    // Records the block and table kind of every request of every map, in
    // map order. An empty map is a caller's fault: it is skipped, logged,
    // and the result is false.
    bool AddTabMapBlk(const std::vector<TAB_MAP>& tabMaps);
    bool IsBlkExist(const ALG_BLK_ADDR& addr) const;
    // Every block that holds kind 0, in the order recorded.
    std::vector<ALG_BLK_ADDR> GetUsedBlkList() const;

    const std::map<DWORD, ALG_BLK_ENTRY>& Entries() const { return m_entries; }
    void SetName(const std::string& name) { m_strName = name; }
    const std::string& GetName() const { return m_strName; }

private:
    using BlkKey = std::tuple<BYTE, BYTE, BYTE, DWORD>;  // channel, CE, LUN, block
    static BlkKey KeyOf(const ALG_BLK_ADDR& addr) { return {addr.byCh, addr.byCe, addr.byLun, addr.dwBlock}; }

    std::map<DWORD, ALG_BLK_ENTRY> m_entries;  // insertion number -> entry
    std::map<BlkKey, DWORD> m_byBlock;          // block -> its insertion number
    std::string m_strName;
};
