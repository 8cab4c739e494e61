// The tile of one port on the main page: a state colour or a progress bar
// with up to twelve short text lines on a three-row grid. The owner writes
// the public members, sets m_bRepaint and invalidates the tile; the tile only
// paints what it holds, and repaints a flagged tile on its own timer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/Controls.h"

namespace ui {

class CProgressEdit : public CStatic {
public:
    static constexpr UINT_PTR REPAINT_TIMER = 2505;
    static constexpr UINT REPAINT_PERIOD_MS = 800;

    // The tile palette; an index outside 0..11 gives RGB(47,217,132), 11 the
    // custom colour.
    static COLORREF PaletteColor(std::int32_t index, COLORREF custom);

    std::uint32_t m_nProgress = 0;
    std::uint32_t m_nProgressMax = 0;
    std::uint32_t m_nProgressTarget = 0;  // the owner's animation target; never read here
    std::int32_t m_nColorIndex = 0;
    COLORREF m_crCustom = RGB(76, 237, 71);
    BYTE m_bRepaint = 0;
    std::int32_t m_bHighlight = 0;
    COLORREF m_crHighlight = RGB(255, 255, 255);

    std::string m_strStatus;
    std::string m_strCapacity;
    std::string m_strFooter;
    std::string m_strStep;
    std::string m_strResult;
    std::string m_strFlash;
    std::string m_strFlashId;
    std::string m_strSerialNo;
    std::string m_strBadBlock;
    std::string m_strTCount;
    std::string m_strTotalBad;
    std::string m_strMpTime = "00:00:01";

    // The configured port layout (PORT_NUM), read at every paint; 2 is the
    // 24-port layout with smaller fonts. The main page binds the settings.
    std::function<int()> m_portNum = [] { return 0; };

    // One text as the tile draws it.
    struct CPlacedText {
        std::string text;
        CRect rect;
        UINT align = 0;          // DT_ alignment flags
        int height = 0;          // font height in pixels
        int weight = 0;
        COLORREF color = 0;      // text colour; 0 the canvas's
        bool fill = false;       // the rectangle is filled with the highlight (no text)
        int order = 0;           // the tile's drawing order of the slot
    };
    using TextMeasure = std::function<CSize(const FontSpec& font, const std::string& text)>;
    // Where the tile's texts go in a client rectangle: each in its row of the
    // three-row grid and at its side, in the tile's drawing order. The texts
    // of a row share it as lines (two short ones at the two ends of one
    // line); a font shrinks from its size until its text fits whole, and a
    // row gives a text a line of its own, or breaks a long one onto two, when
    // that lets its smallest font grow. Below the smallest size a text is cut
    // with an ellipsis.
    std::vector<CPlacedText> LayoutTexts(const CRect& client, const TextMeasure& measure) const;
    static constexpr int SMALLEST_FONT = 8;

protected:
    void PreSubclassWindow() override;
    void OnTimer(UINT_PTR id) override;
    void OnPaint() override;
};

}  // namespace ui
