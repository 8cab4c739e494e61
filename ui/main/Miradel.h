// The main page's use of the material-number manager, an outside library
// that supplies per-port material data and log destinations while logs are
// moved (MOVE_LOG_TO), and the tile notice of a bridge-chip firmware update.
//
// The manager is an object whose operations the page calls by their slot in
// the object's table of virtual operations (IMiradel, outside/Miradel).
// Buffers are zeroed before each call and read back as zero-terminated texts
// (bounded by their size, whatever the library left in them).
#pragma once

#include <string>

#include "outside/Miradel/Miradel.h"
#include "platform/wintypes.h"
#include "ui/core/controls/ProgressEdit.h"

namespace uimain {

struct CReportRowInput;

constexpr const char* MIRADEL_LIBRARY = "\\public\\DLL\\Release\\Miradel\\Miradel.dll";

// The page's binding: loaded at page construction while MOVE_LOG_TO is set,
// released at page destruction. Without the library or its export every
// operation does nothing and every text is empty. Window thread only.
class CMiradelBinding {
public:
    CMiradelBinding() = default;
    ~CMiradelBinding() { Release(); }
    CMiradelBinding(const CMiradelBinding&) = delete;
    CMiradelBinding& operator=(const CMiradelBinding&) = delete;

    // The library's host path below the program folder.
    static std::string DefaultLibraryPath();

    // Without moveLogTo nothing is loaded. Otherwise loads the library (an
    // absolute host path only), takes its manager and tells it the page's
    // port count (the real count: 8, 16 or 24). True when bound.
    bool Bind(const std::string& libraryHostPath, bool moveLogTo, int portCount);
    // Hands the manager back and unloads the library; nothing when not loaded.
    void Release();
    bool IsLoaded() const { return m_hModule != nullptr; }
    bool IsBound() const { return m_pMiradel != nullptr; }

    // After the page's port count changed.
    void SetPortCount(int portCount);
    // False when not bound or the manager refused the tile.
    bool OnTileClick(int tileIndex);
    std::string SampleNo(int port);  // "" means nothing is reported for the port
    std::string MaterialType(int port);
    std::string TestPcNo();
    std::string HubNo(int port);
    std::string RackNo(int port);
    std::string RelayNo(int port);
    std::string DependMaterials(int port);
    // A report row's sample number (ports below 32 only) and material texts.
    void FillReportTexts(int port, CReportRowInput& in);

private:
    HMODULE m_hModule = nullptr;
    IMiradel* m_pMiradel = nullptr;
};

// What a bridge-update notice does to the tile.
struct CBridgeNotice {
    bool setStep = false;  // false: the step line keeps its text
    std::string step;
    DWORD colour = 0;
};
// Kind 7 of the drive event: the text by the bridge's USB product ID, red
// when the update failed, grey otherwise.
CBridgeNotice BridgeUpdateNotice(WORD productId, bool failed);
// Shows the notice on a tile the page has just reset: the step text (when
// the notice sets one) and the custom colour without highlight, repainted.
void ShowBridgeNotice(ui::CProgressEdit& tile, const CBridgeNotice& notice);

}  // namespace uimain
