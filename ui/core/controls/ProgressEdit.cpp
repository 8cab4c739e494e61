#include "ui/core/controls/ProgressEdit.h"

#include "ui/core/controls/ZelMemDC.h"

namespace ui {
namespace {

constexpr COLORREF kFrameDark = RGB(64, 64, 64);
constexpr COLORREF kFrameLight = RGB(192, 192, 192);
constexpr COLORREF kInner = RGB(220, 220, 220);
constexpr COLORREF kBar = RGB(102, 255, 255);
constexpr COLORREF kFooterText = RGB(0, 0, 255);
constexpr UINT kLine = DT_SINGLELINE | DT_NOPREFIX | DT_WORD_ELLIPSIS;

void MakeArial(CFont& font, int height, int width, int weight) {
    font.CreateFont(height, width, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY, FF_SWISS, "Arial");
}

// One text slot: drawn with its own font unless empty.
void DrawSlot(CDC& dc, const std::string& text, const CRect& rect, UINT align, int height, int width, int weight) {
    if (text.empty()) return;
    CFont font;
    MakeArial(font, height, width, weight);
    CFont* old = dc.SelectObject(&font);
    dc.DrawText(text, rect, kLine | align);
    dc.SelectObject(old);
}

}  // namespace

COLORREF CProgressEdit::PaletteColor(std::int32_t index, COLORREF custom) {
    static constexpr COLORREF palette[] = {RGB(76, 237, 71),  RGB(47, 217, 132), RGB(250, 85, 155), RGB(200, 120, 150),
                                           RGB(255, 255, 150), RGB(255, 217, 0),  RGB(100, 150, 180), RGB(120, 220, 200),
                                           RGB(50, 150, 80),   RGB(120, 180, 232), RGB(50, 180, 130)};
    if (index == 11) return custom;
    if (index < 0 || index > 10) return RGB(47, 217, 132);
    return palette[index];
}

void CProgressEdit::PreSubclassWindow() {
    // Mouse input reaches the tile (and double clicks), so the main page sees it.
    ModifyStyle(0, SS_NOTIFY);
    SetClassStyle(GetClassStyle() | CS_DBLCLKS);
    SetTimer(REPAINT_TIMER, REPAINT_PERIOD_MS);
    CStatic::PreSubclassWindow();
}

void CProgressEdit::OnTimer(UINT_PTR id) {
    if (id == REPAINT_TIMER && m_bRepaint) {
        Invalidate(false);
        m_bRepaint = 0;
    }
    CStatic::OnTimer(id);
}

void CProgressEdit::OnPaint() {
    CRect client;
    GetClientRect(&client);
    CPaintDC paint(this);
    CZelMemDC dc(&paint);
    COLORREF const state = PaletteColor(m_nColorIndex, m_crCustom);

    dc.Draw3dRect(client, kFrameDark, kFrameLight);
    CRect inner = client;
    inner.DeflateRect(1, 1);
    dc.FillSolidRect(inner, kInner);
    if (m_nProgress == 0) dc.FillSolidRect(inner, state);

    while (m_nProgress > m_nProgressMax) {
        if (m_nProgressMax == 0) m_nProgress = 0;
        m_nProgress -= m_nProgressMax;
    }
    CRect bar = client;
    if (m_nProgress != 0) {
        std::uint64_t const span = static_cast<std::uint32_t>(client.right - client.left);
        bar.right = client.left + static_cast<int>(span * m_nProgress / m_nProgressMax);
        bar.DeflateRect(2, 2);
        dc.FillSolidRect(bar, kBar);
    }
    if (m_nProgressMax != 0 && m_nProgress == m_nProgressMax) dc.FillSolidRect(bar, state);

    dc.SetBkMode(TRANSPARENT);
    bool const small = m_portNum && m_portNum() == 2;
    int const big = small ? 17 : 26;
    int const head = small ? 15 : 16;
    int const tiny = small ? 8 : 13;

    // The grid, in the unsigned arithmetic of the tile's layout.
    auto const L = static_cast<std::uint32_t>(client.left), T = static_cast<std::uint32_t>(client.top);
    std::uint32_t const W = static_cast<std::uint32_t>(client.right) - L;
    std::uint32_t const H = static_cast<std::uint32_t>(client.bottom) - T;
    std::uint32_t const a = (H - 8) / 3, b = (a - 2) / 2, c = (W - 6) / 2;
    auto const at = [](std::uint32_t v) { return static_cast<int>(v); };
    struct Band {
        int top, bottom;
    };
    Band const row1{at(T + 2), at(T + 2 + a)}, row2{at(T + a + 4), at(T + 2 * a + 4)},
        row3{at(T + 2 * a + 6), at(T + 3 * a + 6)}, upper{at(T + 2 * a + 6), at(T + 2 * a + 6 + b)},
        lower{at(T + 2 * a + 8 + b), at(T + 2 * a + 8 + 2 * b)};
    struct Span {
        int left, right;
    };
    Span const leftCol{at(L + 2), at(L + 2 + c)}, rightCol{at(L + c + 4), at(L + 2 * c + 4)},
        full{at(L + 2), client.right - 2};
    auto const cell = [](Band r, Span s) { return CRect{s.left, r.top, s.right, r.bottom}; };

    DrawSlot(dc, m_strStatus, cell(row1, leftCol), DT_LEFT | DT_VCENTER, head, 0, 560);
    DrawSlot(dc, m_strCapacity, cell(row1, rightCol), DT_RIGHT | DT_VCENTER, head, 0, 560);
    if (!m_strFooter.empty()) {
        COLORREF const old = dc.SetTextColor(kFooterText);
        DrawSlot(dc, m_strFooter, cell(row3, full), DT_CENTER | DT_BOTTOM, 20, 0, 760);
        dc.SetTextColor(old);
    }
    DrawSlot(dc, m_strStep, cell(row2, full), DT_CENTER | DT_VCENTER, big, 0, 560);
    CRect result = cell(row1, full);
    if (m_strResult.compare(0, 5, "PASS[") == 0) result.left += 30;
    DrawSlot(dc, m_strResult, result, DT_CENTER | DT_VCENTER, big, 0, 560);
    DrawSlot(dc, m_strFlash, cell(upper, leftCol), DT_LEFT | DT_VCENTER, tiny, 4, 560);
    DrawSlot(dc, m_strFlashId, cell(lower, leftCol), DT_LEFT | DT_VCENTER, tiny, 4, 560);
    DrawSlot(dc, m_strSerialNo, cell(m_strMpTime.empty() ? lower : upper, leftCol), DT_LEFT | DT_VCENTER, tiny, 4,
             560);
    if (!m_strBadBlock.empty()) {
        CRect const line = cell(row2, full);
        if (m_bHighlight) dc.FillSolidRect(line, m_crHighlight);
        DrawSlot(dc, m_strTCount + " " + m_strBadBlock, line, DT_CENTER | DT_VCENTER, 20, 0, 560);
    } else if (!m_strTCount.empty()) {
        DrawSlot(dc, m_strTCount, cell(row2, leftCol), DT_LEFT | DT_VCENTER, 20, 0, 560);
    }
    DrawSlot(dc, m_strTotalBad, cell(row3, rightCol), DT_RIGHT | DT_VCENTER, 17, 0, 560);
    DrawSlot(dc, m_strMpTime, cell(lower, leftCol), DT_LEFT | DT_VCENTER, tiny, 4, 560);
}

}  // namespace ui
