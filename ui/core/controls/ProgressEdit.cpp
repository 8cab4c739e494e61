#include "ui/core/controls/ProgressEdit.h"

#include "ui/core/controls/ZelMemDC.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <utility>

namespace ui {
namespace {

constexpr COLORREF kFrameDark = RGB(64, 64, 64);
constexpr COLORREF kFrameLight = RGB(192, 192, 192);
constexpr COLORREF kInner = RGB(220, 220, 220);
constexpr COLORREF kBar = RGB(102, 255, 255);
constexpr UINT kLine = DT_SINGLELINE | DT_NOPREFIX | DT_WORD_ELLIPSIS;

void MakeArial(CFont& font, int height, int width, int weight) {
    font.CreateFont(height, width, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY, FF_SWISS, "Arial");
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
    const TextMeasure measure = [&dc](const FontSpec& spec, const std::string& text) {
        CFont font;
        font.CreateFontIndirect(spec);
        CFont* old = dc.SelectObject(&font);
        const CSize size = dc.GetTextExtent(text);
        dc.SelectObject(old);
        return size;
    };
    for (const CPlacedText& t : LayoutTexts(client, measure)) {
        if (t.fill) dc.FillSolidRect(t.rect, m_crHighlight);
        if (t.text.empty()) continue;
        CFont font;
        MakeArial(font, t.height, 0, t.weight);
        CFont* old = dc.SelectObject(&font);
        COLORREF const oldColor = t.color != 0 ? dc.SetTextColor(t.color) : dc.GetTextColor();
        dc.DrawText(t.text, t.rect, kLine | t.align);
        dc.SetTextColor(oldColor);
        dc.SelectObject(old);
    }
}

namespace {

// One text of a row, with what the tile's table gives it.
struct RowItem {
    std::string text;
    int size = 0;   // the font height it is drawn in when there is room
    int weight = 0;
    UINT align = 0;  // DT_LEFT, DT_CENTER or DT_RIGHT, and DT_BOTTOM for the footer
    COLORREF color = 0;
    bool fill = false;
    int order = 0;  // the tile's drawing order
};
// One line of a row: one text, or two at its two ends.
using RowLine = std::vector<RowItem>;

}  // namespace

std::vector<CProgressEdit::CPlacedText> CProgressEdit::LayoutTexts(const CRect& client,
                                                                  const TextMeasure& measure) const {
    bool const small = m_portNum && m_portNum() == 2;
    int const big = small ? 17 : 26;
    int const head = small ? 15 : 16;
    int const tiny = small ? 8 : 13;
    constexpr int kBadBlockFont = 20, kTotalBadFont = 17, kFooterFont = 20;
    constexpr int kWeight = 560, kFooterWeight = 760;
    constexpr int kGap = 6;

    // The grid, in the unsigned arithmetic of the tile's layout.
    auto const T = static_cast<std::uint32_t>(client.top);
    std::uint32_t const H = static_cast<std::uint32_t>(client.bottom) - T;
    std::uint32_t const a = (H - 8) / 3;
    auto const at = [](std::uint32_t v) { return static_cast<int>(v); };
    int const left = client.left + 2, right = client.right - 2, room = right - left;
    struct Band {
        int top, bottom;
        int Height() const { return bottom - top; }
        Band Line(int i, int n) const { return {top + Height() * i / n, top + Height() * (i + 1) / n}; }
    };
    Band const rows[3] = {{at(T + 2), at(T + 2 + a)}, {at(T + a + 4), at(T + 2 * a + 4)},
                          {at(T + 2 * a + 6), at(T + 3 * a + 6)}};

    const auto width = [&](const std::string& text, int height, int weight) {
        FontSpec f;
        f.face = "Arial";
        f.height = height;
        f.weight = weight;
        f.pitchFamily = FF_SWISS;
        return measure(f, text).cx;
    };
    // What a line needs at a font height: its texts, the pixel each
    // rectangle keeps to spare, and the gap between two.
    const auto lineWidth = [&](const RowLine& line, int fh) {
        int w = line.size() > 1 ? kGap : 0;
        for (const RowItem& it : line) w += width(it.text, fh, it.weight) + 1;
        return w;
    };
    // The font of a line: the largest up to each text's own size (the same
    // for two texts on one line) that fits the line, the smallest when none does.
    const auto lineFont = [&](const RowLine& line, int lineHeight) {
        int h = SMALLEST_FONT;
        for (const RowItem& it : line) h = std::max(h, std::min(it.size, lineHeight));
        for (const RowItem& it : line) h = std::min(h, std::max(SMALLEST_FONT, std::min(it.size, lineHeight)));
        const auto total = [&](int fh) { return lineWidth(line, fh); };
        int const w = total(h);
        if (w > room && w > 0) h = std::max(SMALLEST_FONT, h * room / w);
        while (h > SMALLEST_FONT && total(h) > room) --h;
        return h;
    };
    // How well a row's lines do: first the pixels its texts would be cut by
    // (fewer is better), then its smallest font (larger is better).
    const auto score = [&](const std::vector<RowLine>& lines, int bandHeight) {
        int lowest = INT32_MAX, cut = 0;
        int const n = static_cast<int>(lines.size());
        int const lineHeight = bandHeight / std::max(n, 1);
        for (const RowLine& l : lines) {
            int const h = lineFont(l, lineHeight);
            lowest = std::min(lowest, h);
            cut += std::max(0, lineWidth(l, h) - room) + std::max(0, h - lineHeight) * room;
        }
        return std::make_pair(-cut, lowest);
    };
    // A long text is broken between its parts, at the point nearest its
    // middle: a blank after its label, the end of a label ("Serial no.:"),
    // or before a bracketed group that follows a figure ("TB:38" "(LB:0)").
    // Never inside brackets ("RB(P/E/R)") nor inside a label; npos when it
    // has no such point.
    const auto breakAt = [](const std::string& text) {
        std::size_t cut = std::string::npos;
        const auto off = [&](std::size_t i) { return i > text.size() / 2 ? i - text.size() / 2 : text.size() / 2 - i; };
        std::size_t const labelEnd = text.find(':');
        int depth = text[0] == '(' ? 1 : 0;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            const char before = text[i - 1];
            if (before == ')') --depth;
            bool const afterLabel = labelEnd != std::string::npos && i > labelEnd;
            bool const point = depth == 0 && ((text[i] == ' ' && afterLabel) || before == ':' ||
                                              (text[i] == '(' && (before == ')' || std::isdigit(static_cast<unsigned char>(before)))));
            if (point && (cut == std::string::npos || off(i) < off(cut))) cut = i;
            if (text[i] == '(') ++depth;
        }
        return cut;
    };

    std::vector<CPlacedText> out;
    // Lays a row's lines out: while giving a pair a line each, or breaking a
    // text onto two lines, lets the row's smallest font grow, it does so.
    const auto layRow = [&](Band band, std::vector<RowLine> lines) {
        if (lines.empty()) return;
        for (int round = 0; round < 8; ++round) {
            std::vector<RowLine> best;
            auto bestScore = score(lines, band.Height());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::vector<RowLine> trial = lines;
                if (lines[i].size() == 2) {
                    RowItem second = lines[i][1];
                    trial[i].pop_back();
                    trial.insert(trial.begin() + static_cast<std::ptrdiff_t>(i) + 1, RowLine{second});
                } else {
                    const RowItem& it = lines[i][0];
                    std::size_t const cut = breakAt(it.text);
                    if (cut == std::string::npos || (it.align & DT_BOTTOM)) continue;
                    RowItem first = it, rest = it;
                    first.text = it.text.substr(0, cut);
                    rest.text = it.text.substr(it.text[cut] == ' ' ? cut + 1 : cut);
                    trial[i] = RowLine{first};
                    trial.insert(trial.begin() + static_cast<std::ptrdiff_t>(i) + 1, RowLine{rest});
                }
                auto const f = score(trial, band.Height());
                if (f > bestScore) {
                    bestScore = f;
                    best = std::move(trial);
                }
            }
            if (best.empty()) break;
            lines = std::move(best);
        }
        int const n = static_cast<int>(lines.size());
        std::vector<int> fonts;
        for (int i = 0; i < n; ++i) fonts.push_back(lineFont(lines[static_cast<std::size_t>(i)], band.Line(i, n).Height()));
        // The two lines of a broken text share one font.
        for (int i = 0; i + 1 < n; ++i) {
            const RowLine& x = lines[static_cast<std::size_t>(i)];
            const RowLine& y = lines[static_cast<std::size_t>(i) + 1];
            if (x.size() == 1 && y.size() == 1 && x[0].order == y[0].order)
                fonts[static_cast<std::size_t>(i)] = fonts[static_cast<std::size_t>(i) + 1] =
                    std::min(fonts[static_cast<std::size_t>(i)], fonts[static_cast<std::size_t>(i) + 1]);
        }
        for (int i = 0; i < n; ++i) {
            const RowLine& line = lines[static_cast<std::size_t>(i)];
            Band const b = band.Line(i, n);
            int const h = fonts[static_cast<std::size_t>(i)];
            int l = left;
            for (std::size_t k = 0; k < line.size(); ++k) {
                const RowItem& it = line[k];
                CPlacedText t;
                t.text = it.text;
                t.height = h;
                t.weight = it.weight;
                t.color = it.color;
                t.align = it.align | ((it.align & DT_BOTTOM) ? 0 : DT_VCENTER);
                int const w = std::min(width(it.text, h, it.weight) + 1, right - l);
                bool const alone = line.size() == 1;
                t.rect = CRect{alone ? left : (k == 0 ? left : right - w), b.top, alone ? right : (k == 0 ? left + w : right),
                               b.bottom};
                l = t.rect.right + kGap;
                t.order = it.order;
                if (it.fill) {
                    // The highlight fills the text's whole line under it.
                    CPlacedText f;
                    f.rect = CRect{left, b.top, right, b.bottom};
                    f.fill = true;
                    f.order = it.order;
                    out.push_back(f);
                }
                out.push_back(t);
            }
        }
    };

    const auto item = [&](const std::string& text, int size, UINT align, int order) {
        RowItem it;
        it.text = text;
        it.size = size;
        it.weight = kWeight;
        it.align = align;
        it.order = order;
        return it;
    };
    // Row 1: the status and the capacity at the two ends of a line, the
    // result on a line below them.
    {
        std::vector<RowLine> lines;
        RowLine headLine;
        if (!m_strStatus.empty()) headLine.push_back(item(m_strStatus, head, DT_LEFT, 1));
        if (!m_strCapacity.empty()) headLine.push_back(item(m_strCapacity, head, DT_RIGHT, 2));
        if (!headLine.empty()) lines.push_back(headLine);
        if (!m_strResult.empty()) lines.push_back({item(m_strResult, big, DT_CENTER, 5)});
        layRow(rows[0], lines);
    }
    // Row 2: the step, and the bad-block line (or the T count alone) below it.
    {
        std::vector<RowLine> lines;
        if (!m_strStep.empty()) lines.push_back({item(m_strStep, big, DT_CENTER, 4)});
        if (!m_strBadBlock.empty()) {
            RowItem it = item(m_strTCount + " " + m_strBadBlock, kBadBlockFont, DT_CENTER, 9);
            it.fill = m_bHighlight != 0;
            lines.push_back({it});
        } else if (!m_strTCount.empty()) {
            lines.push_back({item(m_strTCount, kBadBlockFont, DT_LEFT, 9)});
        }
        layRow(rows[1], lines);
    }
    // Row 3: the left texts a line each (the upper half's first), the total
    // bad blocks at the right end of the first line, the footer on the last
    // line across the tile.
    {
        std::vector<RowLine> lines;
        bool const timeShown = !m_strMpTime.empty();
        const std::pair<const std::string*, int> lefts[] = {
            {&m_strFlash, 6}, {timeShown ? &m_strSerialNo : nullptr, 8}, {&m_strFlashId, 7},
            {timeShown ? nullptr : &m_strSerialNo, 8}, {&m_strMpTime, 11}};
        for (const auto& [text, order] : lefts)
            if (text && !text->empty()) lines.push_back({item(*text, tiny, DT_LEFT, order)});
        if (!m_strTotalBad.empty()) {
            RowItem tb = item(m_strTotalBad, kTotalBadFont, DT_RIGHT, 10);
            if (lines.empty()) lines.push_back({tb});
            else lines.front().push_back(tb);
        }
        if (!m_strFooter.empty()) {
            RowItem f = item(m_strFooter, kFooterFont, DT_CENTER | DT_BOTTOM, 3);
            f.weight = kFooterWeight;
            f.color = RGB(0, 0, 255);
            lines.push_back({f});
        }
        layRow(rows[2], lines);
    }
    std::stable_sort(out.begin(), out.end(), [](const CPlacedText& x, const CPlacedText& y) { return x.order < y.order; });
    return out;
}

}  // namespace ui
