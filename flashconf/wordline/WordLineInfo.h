// Word-line order of a NAND part family: how the word lines of a block fall
// into regions and, per region, where the pages of a word line lie and in
// which program passes and sequence positions they are written.
//
// Each family is one subclass whose Init fills the fixed 328-byte order
// record with its constants. CreateOrderInfo picks the subclass from the
// drive's flash ID; the word-line map (WordLineMap.h) owns the object.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes.h"

#pragma pack(push, 1)
// One region of word lines (40 bytes). Unused fields are 0xFF / 0xFFFF.
struct _STR_WORDLINE_REGION {
    WORD wWlNum;              // word lines in the region
    WORD wStartWl;            // first word line
    WORD wEndWl;              // last word line (wStartWl + wWlNum - 1)
    WORD awPageStart[3];      // page of the lower, middle, upper level of the first word line
    BYTE abyPageStep[3];      // increase of each page from one word line to the next
    BYTE byPassNum;           // program passes per word line
    WORD awPassStart[3];      // sequence position of passes 0, 1, 2 of the first word line
    BYTE abyPassStep[3];      // increase of each position from one word line to the next
    BYTE abyPassPageNum[3];   // pages written by passes 0, 1, 2
    BYTE aabyPassLevel[3][3]; // per pass, the levels it writes (0 lower, 1 middle, 2 upper)
    BYTE abyReserved[3];
};
static_assert(sizeof(_STR_WORDLINE_REGION) == 40);

constexpr int WORDLINE_REGION_MAX = 8;

// The order record (328 bytes): header and eight region slots; slots and
// bytes not in use are 0xFF.
struct _STR_WORDLINE_ORDER {
    BYTE byRegionNum;    // regions in use (1 to 8)
    BYTE byMaxPassNum;   // largest passes per word line of any region
    WORD wPassNum;       // sum over the regions of word lines x passes
    WORD wWlNum;         // sum over the regions of their word lines
    BYTE byFamilyParam;  // per-family constant
    BYTE byReserved;
    _STR_WORDLINE_REGION atRegion[WORDLINE_REGION_MAX];
};
static_assert(sizeof(_STR_WORDLINE_ORDER) == 328);
#pragma pack(pop)

class CWordLineInfo {
public:
    CWordLineInfo();
    virtual ~CWordLineInfo();
    CWordLineInfo(const CWordLineInfo&) = delete;
    CWordLineInfo& operator=(const CWordLineInfo&) = delete;

    // Fills the order record; called once, right after creation.
    virtual void Init() = 0;

    const _STR_WORDLINE_ORDER& GetOrder() const { return m_tOrder; }

protected:
    _STR_WORDLINE_ORDER m_tOrder;
};

// N18A group: all four fill the same record.
class CN18AOrderInfo : public CWordLineInfo { public: void Init() override; };
class CB27AOrderInfo : public CWordLineInfo { public: void Init() override; };
class CB27BOrderInfo : public CWordLineInfo { public: void Init() override; };
class CM16OrderInfo : public CWordLineInfo { public: void Init() override; };

class CL06BOrderInfo : public CWordLineInfo { public: void Init() override; };
class CB05AOrderInfo : public CWordLineInfo { public: void Init() override; };
class CBICS3OrderInfo : public CWordLineInfo { public: void Init() override; };
class CB0KBOrderInfo : public CWordLineInfo { public: void Init() override; };
class C8M2MOrderInfo : public CWordLineInfo { public: void Init() override; };
class CB0KB28OrderInfo : public CWordLineInfo { public: void Init() override; };

// B16A group: both fill the same record.
class CB16AOrderInfo : public CWordLineInfo { public: void Init() override; };
class CB17AOrderInfo : public CWordLineInfo { public: void Init() override; };

class CU0AOrderInfo : public CWordLineInfo { public: void Init() override; };

// The order object of the part family of flashId (12 upper-case hex digits,
// compared exactly), or null for a part no family names. family is the
// family number the word-line map derives from its file path (0 to 4); it
// decides between the two records some flash IDs may use. Init is not run.
std::unique_ptr<CWordLineInfo> CreateOrderInfo(const std::string& flashId, BYTE family);
