/*
 * Binds the page to an outside manager object at run time and turns its per-port answers into
 * strings for the report rows. Bind loads the library and fetches the manager. The text getters
 * then ask it through fixed-size buffers, and Release hands it back and unloads. Two members carry
 * the state: the module handle and the manager pointer, and the getters test only the pointer.
 * Separately, two free functions choose the text and colour of a bridge-update notice and put them
 * on a tile.
 */
#include "ui/main/Miradel.h"

#include <cstring>
#include <vector>

#include "platform/dynlib.h"
#include "platform/path.h"
#include "ui/main/ReportTable.h"
#include "ui/main/TextFormat.h"

namespace uimain {

namespace {

// A call that writes nothing yields an empty string, because the buffer starts as zeros. A text
// that fills all size bytes without a terminator comes back whole, as strnlen stops at size.
template <typename Call>
std::string ReadText(std::size_t size, Call call) {
    std::vector<char> buffer(size, '\0');
    call(buffer.data());
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

}  // namespace

std::string CMiradelBinding::DefaultLibraryPath() {
    return plat::LibraryHostPath(plat::ToolRoot() + MIRADEL_LIBRARY);
}

bool CMiradelBinding::Bind(const std::string& libraryHostPath, bool moveLogTo, int portCount) {
    // A repeated call while the library is loaded only reports the present state: its path and
    // port count are ignored, so a changed count has to go through SetPortCount.
    if (!moveLogTo || m_hModule != nullptr) return IsBound();
    // LoadLibrary refuses anything but an absolute path, so no search path
    // can put another library in its place.
    m_hModule = plat::LoadLibrary(libraryHostPath);
    if (m_hModule == nullptr) return false;
    // If the export is missing, the module stays loaded with no manager: IsLoaded is true, IsBound
    // is false, and a later Bind does not try again until Release has run.
    if (auto get = reinterpret_cast<GetMiradelFn>(plat::GetProcAddress(m_hModule, "GetMiradel")))
        m_pMiradel = get();
    SetPortCount(portCount);
    return IsBound();
}

void CMiradelBinding::Release() {
    if (m_hModule == nullptr) return;
    // The manager goes back before the unload, since the release function lives in the library.
    if (auto release = reinterpret_cast<ReleaseMiradelFn>(plat::GetProcAddress(m_hModule, "ReleaseMiradel")))
        release(m_pMiradel);
    m_pMiradel = nullptr;
    plat::FreeLibrary(m_hModule);
    m_hModule = nullptr;
}

void CMiradelBinding::SetPortCount(int portCount) {
    if (m_pMiradel) m_pMiradel->SetPortCount(portCount);
}

bool CMiradelBinding::OnTileClick(int tileIndex) {
    return m_pMiradel != nullptr && m_pMiradel->OnTileClick(tileIndex);
}

std::string CMiradelBinding::SampleNo(int port) {
    if (!m_pMiradel) return std::string();
    return ReadText(MIRADEL_LOG_DESTINATION_LEN, [&](char* b) { m_pMiradel->GetLogDestination(port, b); });
}

std::string CMiradelBinding::MaterialType(int port) {
    if (!m_pMiradel) return std::string();
    return ReadText(MIRADEL_MATERIAL_TYPE_LEN, [&](char* b) { m_pMiradel->GetMaterialType(port, b); });
}

std::string CMiradelBinding::TestPcNo() {
    if (!m_pMiradel) return std::string();
    return ReadText(MIRADEL_NUMBER_LEN, [&](char* b) { m_pMiradel->GetTestPcNo(b); });
}

std::string CMiradelBinding::HubNo(int port) {
    if (!m_pMiradel) return std::string();
    return ReadText(MIRADEL_NUMBER_LEN, [&](char* b) { m_pMiradel->GetHubNo(port, b); });
}

std::string CMiradelBinding::RackNo(int port) {
    if (!m_pMiradel) return std::string();
    return ReadText(MIRADEL_NUMBER_LEN, [&](char* b) { m_pMiradel->GetRackNo(port, b); });
}

std::string CMiradelBinding::RelayNo(int port) {
    if (!m_pMiradel) return std::string();
    return ReadText(MIRADEL_NUMBER_LEN, [&](char* b) { m_pMiradel->GetRelayNo(port, b); });
}

std::string CMiradelBinding::DependMaterials(int port) {
    if (!m_pMiradel) return std::string();
    return ReadText(MIRADEL_DEPENDENT_LEN, [&](char* b) { m_pMiradel->GetDependentMaterials(port, b); });
}

void CMiradelBinding::FillReportTexts(int port, CReportRowInput& in) {
    // Port 31 still asks for its number, port 32 gets an empty one; the other texts are requested
    // whatever the port.
    in.sampleNo = port < 32 ? SampleNo(port) : std::string();
    in.materialType = MaterialType(port);
    in.rackNo = RackNo(port);
    in.testPcNo = TestPcNo();
    in.relayNo = RelayNo(port);
    in.hubNo = HubNo(port);
    in.dependMaterials = DependMaterials(port);
}

// For product 0x581, a failure gives a red notice ending in PID=581, while a success leaves the
// step line alone and changes only the colour.
CBridgeNotice BridgeUpdateNotice(WORD productId, bool failed) {
    CBridgeNotice n;
    n.setStep = true;
    if (failed) {
        n.colour = 0x0000FF;
        if (productId == 0x578 || productId == 0x579)
            n.step = "VaqKesh update FW fail...";
        else if (productId == 0x580)
            n.step = "VaqBrun update FW fail...";
        else
            n.step = Printf("Get PID error:PID=%x", productId);
        return n;
    }
    n.colour = 0xDCDCDC;
    if (productId == 0x578 || productId == 0x579)
        n.step = "VaqKesh...";
    else if (productId == 0x580)
        n.step = "VaqBrun...";
    else
        n.setStep = false;
    return n;
}

void ShowBridgeNotice(ui::CProgressEdit& tile, const CBridgeNotice& notice) {
    if (notice.setStep) tile.m_strStep = notice.step;
    tile.m_nColorIndex = 11;  // the custom colour
    tile.m_crCustom = notice.colour;
    tile.m_bHighlight = 0;
    tile.m_crHighlight = 0;
    tile.m_bRepaint = 1;
    tile.Invalidate();
}

}  // namespace uimain
