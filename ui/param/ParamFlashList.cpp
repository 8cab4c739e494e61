// The "Flash Select" list of the parameter page: one entry per flash name and
// capacity of a flash ID, in the form FLASH_SELECT stores,
// "TYPE4,<gbit>Gbit,NAME(TYPE5)(MODEL)", with the marked variants some parts
// need.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/ParameterDlg.h"

namespace {

// Parts sold in a second capacity under the same flash ID.
constexpr const char* kTwinCapacityIds[] = {"2CD40C32AA00", "89D40C32AA00"};
// The ID treated apart twice: AddFlashNames gives it an extra "_58GB" entry when
// SUPPORT_CHANGE_FLASH is set, and InitFlashNameCtrl does not list its alternate ID.
constexpr const char* kChangeableId = "2CA36032C600";
constexpr const char* kLayerPairId = "2CB47832AA04";
// Parts that also offer the L06B entry of the controller family.
constexpr const char* kL06bIds[] = {"89A46432AA01", "89B47832AA01"};
// Both written into the entry and searched for in the stored value, so a changed tag no longer
// matches selections stored with the old one.
constexpr const char* kL06bTag = "L06B_B0KB";

// The comparison is exact and case-sensitive, which is why AddFlashNames raises type field 5 to
// upper case first.
bool IsOneOf(const std::string& text, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* s) { return text == s; });
}

// "inside" lands within the first parentheses and "after" between the two pairs: ("T", 512, "N",
// "B0KB", "_28", "", "M") gives "T,512Gbit,N(B0KB_28)(M)".
std::string Entry(const std::string& field4, WORD gbit, const std::string& name, const std::string& field5,
                  const char* inside, const char* after, const std::string& model) {
    return field4 + "," + std::to_string(gbit) + "Gbit," + name + "(" + field5 + inside + ")" + after + "(" + model + ")";
}

}  // namespace

// With the fixed list off every ID passes; with it on and empty, none does.
bool IsFlashIdAllowed(const std::string& flashId, const CSettingConf& settings) {
    _STR_FAE_SET const fae = settings.GetFaeSet();
    if (!fae.FIX_FLASH_EN) return true;
    return std::find(fae.FIX_ID.begin(), fae.FIX_ID.end(), flashId) != fae.FIX_ID.end();
}

// Appends to the list without clearing it, so a caller resets the content once and may then add an
// ID and its alternate in turn. selectName may be a bare flash name or a whole stored entry, since
// it only has to occur somewhere in the entry's text.
void CParameterDlg::AddFlashNames(const std::string& selectName, const std::string& flashId) {
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(flashId, std::string()), cq, wl, type, ini);
    CBaseFlashConf flash(flashId, type, ini, cq, wl);
    std::string const field4 = flash.GetFlashTypeField4();
    std::string field5 = flash.GetFlashTypeField5();
    std::transform(field5.begin(), field5.end(), field5.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    std::vector<std::string> names;
    std::vector<WORD> caps;
    CBaseFlashConf::GetFlashNameList(flashId, names);
    CBaseFlashConf::GetCapacityList(flashId, caps);
    CSettingConf* conf = CSettingConf::GetInstance();
    std::string const model = conf->GetMcuTypeName();
    bool const changeFlash = conf->GetFaeSet().SUPPORT_CHANGE_FLASH != 0;
    // A flash ID has at most 255 names; the count is a byte.
    std::size_t const count = names.size() & 0xFF;

    int sel = -1;
    // Names and capacities are paired by index; a name beyond the end of the capacity list is
    // shown with 0 Gbit instead of reading past it.
    auto add = [&](std::size_t i, const char* inside, const char* after) {
        std::string const text = Entry(field4, i < caps.size() ? caps[i] : 0, names[i], field5, inside, after, model);
        m_cbFlashSelect.AddString(text);
        // A later match replaces an earlier one, so of several entries containing selectName the
        // last is selected.
        if (text.find(selectName) != std::string::npos) sel = m_cbFlashSelect.GetCount() - 1;
    };
    bool const b0kb = field5 == "B0KB";
    bool const ninetySix = IsOneOf(field5, {"M16", "N18", "N18A"});
    bool const twin = IsOneOf(flashId, {kTwinCapacityIds[0], kTwinCapacityIds[1]});
    for (std::size_t i = 0; i < count; ++i) {
        // B0KB parts get only layer-marked entries: "_28" for each name and "_48" as well for
        // kLayerPairId. The continue keeps them out of the capacity variants below.
        if (b0kb) {
            add(i, "_28", "");
            if (flashId == kLayerPairId) add(i, "_48", "");
            continue;
        }
        // M16, N18 and N18A have no unmarked entry: they appear as "_96GB", and only when changing
        // the flash is supported.
        if (!ninetySix) {
            add(i, "", "");
        } else if (changeFlash) {
            add(i, "", "_96GB");
        }
        // Comes on top of the entry above, so a twin-capacity ID normally shows two lines per
        // name, the plain one and the "_128GB" one.
        if (twin) {
            add(i, "", "_128GB");
        } else if (flashId == kChangeableId && changeFlash) {
            add(i, "", "_58GB");
        }
    }
    if (sel >= 0) {
        m_cbFlashSelect.SetCurSel(sel);
    } else if (m_cbFlashSelect.GetCount() > 0) {
        m_cbFlashSelect.SetCurSel(0);
    }
}

// Rebuilds the list from the stored selection: stored text to flash name, name to flash ID, then
// the entries of that ID, of its alternate and the L06B one. A step that finds nothing leaves the
// list shorter, and each way out hands the shown text to the FAE frame.
void CParameterDlg::InitFlashNameCtrl(CSettingConf& settings) {
    m_cbFlashSelect.ResetContent();
    std::string const fs = settings.GetFlashSelect();
    // The frame is told only when its name differs from the shown text; with nothing selected it
    // receives an empty name.
    auto handOver = [this] {
        if (!m_pFaeCfgFramDlg) return;
        int const cur = m_cbFlashSelect.GetCurSel();
        std::string const shown = cur < 0 ? std::string() : m_cbFlashSelect.GetLBText(cur);
        if (shown != m_pFaeCfgFramDlg->GetFlashName()) m_pFaeCfgFramDlg->SetFlashName(shown);
    };
    // Here the stored text is the single entry, taken as it stands without an ID lookup or the
    // fixed-flash check.
    if (settings.GetIsAutoSelect()) {
        m_cbFlashSelect.AddString(fs);
        m_cbFlashSelect.SetCurSel(0);
        handOver();
        return;
    }
    if (fs.empty()) {
        handOver();
        return;
    }
    // A value of fewer than three fields names no flash: nothing is offered.
    std::string name;
    GetFlashNameOfFlashSelect(fs, name);
    std::string id;
    if (!name.empty()) CBaseFlashConf::FindFlashSection(id, name);
    if (!id.empty() && IsFlashIdAllowed(id, settings)) AddFlashNames(fs, id);
    CExtendFlashConf* ext = CExtendFlashConf::GetInstance();
    ext->SetCurFlashSelect(fs);
    if (!id.empty()) {
        // The exchange is looked up in one direction first and in the other only when that gives
        // nothing, so either ID of a pair finds its partner.
        std::string alt = ext->GetChangeIdTo(id.c_str());
        if (alt.empty()) alt = ext->GetChangeIdFrom(id.c_str());
        if (!alt.empty() && id != kChangeableId && IsFlashIdAllowed(alt, settings)) AddFlashNames(fs, alt);
    }
    std::printf("CParameterDlg::InitCtrl select flash name combo str cnt:%d, when auto select flash\r\n",
                m_cbFlashSelect.GetCount());
    if (IsOneOf(id, {kL06bIds[0], kL06bIds[1]}) && IsFlashIdAllowed(id, settings)) {
        std::string cq, wl, type, ini;
        GetFlashCfgPaths(GetFlashSelect(id, std::string()), cq, wl, type, ini);
        CBaseFlashConf flash(id, type, ini, cq, wl);
        std::vector<WORD> caps;
        CBaseFlashConf::GetCapacityList(id, caps);
        // Without a capacity there is nothing to show for the entry.
        if (!caps.empty()) {
            // The name is a fixed-size array; the bounded length keeps the copy inside it even
            // when no terminator is present.
            std::string const flashName(flash.m_tFlashParam.szFlashName,
                                        strnlen(flash.m_tFlashParam.szFlashName, sizeof flash.m_tFlashParam.szFlashName));
            std::string const text = flash.GetFlashTypeField4() + "," + std::to_string(caps[0]) + "Gbit," + flashName + "(" +
                                     kL06bTag + ")(ZelVoskXT)";
            int const index = m_cbFlashSelect.AddString(text);
            // Overrides the choice AddFlashNames made, but only when the stored value carries the
            // tag; otherwise the entry is merely offered.
            if (fs.find(kL06bTag) != std::string::npos) m_cbFlashSelect.SetCurSel(index);
        }
    }
    handOver();
}
