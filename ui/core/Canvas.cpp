/*
 * Records drawing calls as operations of a display list and, when a bitmap is selected, carries
 * fills, frames, lines and copies into its pixels too. Operations keep logical coordinates; the
 * window origin is subtracted only on the way to the pixels. The bitmap stores one fill colour
 * until a differing pixel arrives, so its methods handle that state before they index the array.
 * Finished work leaves as a flattened list or as a PNG built in memory and written in one go.
 */
#include "ui/core/Canvas.h"

#include "ui/core/Backend.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ui {

bool CFont::CreateFont(int height, int width, int /*escapement*/, int /*orientation*/, int weight, BYTE /*italic*/,
                       BYTE /*underline*/, BYTE /*strikeOut*/, BYTE charset, BYTE /*outPrecision*/,
                       BYTE /*clipPrecision*/, BYTE quality, BYTE pitchFamily, const char* face) {
    FontSpec spec;
    spec.face = face ? face : "";
    spec.height = height;
    spec.width = width;
    spec.weight = weight;
    spec.charset = charset;
    spec.quality = quality;
    spec.pitchFamily = pitchFamily;
    return CreateFontIndirect(spec);
}

// The spec is copied, so the caller's may go away. Calling it again replaces the font in place,
// and canvases that have it selected use the new spec from their next text on.
bool CFont::CreateFontIndirect(const FontSpec& spec) {
    m_spec = spec;
    m_bCreated = true;
    return true;
}

bool CPen::CreatePen(int /*style*/, int width, COLORREF color) {
    m_width = width < 1 ? 1 : width;
    m_color = color;
    return true;
}

bool CBrush::CreateSolidBrush(COLORREF color) {
    m_color = color;
    m_bCreated = true;
    return true;
}

// The bitmap is resized even when the answer is false: a width or height of 0 or less drops the
// former contents and leaves an empty bitmap.
bool CBitmap::CreateCompatibleBitmap(CDC* /*pDC*/, int width, int height) {
    Resize(width, height, RGB(0, 0, 0));
    return width > 0 && height > 0;
}

// Clearing the pixels is what puts the bitmap back into its one-colour state, so the cost doesn't
// grow with the size.
void CBitmap::Resize(int width, int height, COLORREF fill) {
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    m_fill = fill;
    m_pixels.clear();
}

// Const because Pixels() needs it on a const bitmap. It does nothing once pixels exist. With a
// width or height of 0 the array stays empty even afterwards, so callers check their bounds before
// they index.
void CBitmap::Materialize() const {
    if (Uniform()) m_pixels.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), m_fill);
}

COLORREF CBitmap::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    if (Uniform()) return m_fill;
    return m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)];
}

void CBitmap::SetPixel(int x, int y, COLORREF c) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    if (Uniform()) {
        // Drawing in the colour already there must not cost a pixel array.
        if (c == m_fill) return;
        Materialize();
    }
    m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)] = c;
}

void CBitmap::CopyRect(int x, int y, int width, int height, const CBitmap& src, int sx, int sy) {
    // Clip against the source, then the destination, moving both corners
    // together so that every pixel keeps its place.
    auto clip = [&](int& a, int& b, int& len, int limitA, int limitB) {
        // Example: x = -3, sx = 2, len = 10 with a destination 20 wide and a source 8 wide. skip
        // is 3, so x becomes 0, sx becomes 5, and len is the least of 7, 20 and 3, which is 3.
        const int skip = std::max({0, -a, -b});
        a += skip;
        b += skip;
        len = std::min({len - skip, limitA - a, limitB - b});
    };
    clip(x, sx, width, m_width, src.m_width);
    clip(y, sy, height, m_height, src.m_height);
    // A rectangle wholly outside comes out of the clipping with a length of 0 or less.
    if (width <= 0 || height <= 0) return;
    // A one-colour source has no pixels to read, so it is copied as a fill. Covering the whole
    // destination this way makes that one-colour as well.
    if (src.Uniform()) {
        FillRect({x, y, x + width, y + height}, src.m_fill);
        return;
    }
    // A copy within one bitmap may overlap itself: it reads a copy.
    const std::vector<COLORREF> own = &src == this ? m_pixels : std::vector<COLORREF>{};
    const std::vector<COLORREF>& from = &src == this ? own : src.m_pixels;
    // Must come before the iterators below are taken: it may allocate the destination's array.
    Materialize();
    for (int j = 0; j < height; ++j) {
        const auto row = from.begin() + static_cast<std::ptrdiff_t>(sy + j) * src.m_width + sx;
        std::copy(row, row + width, m_pixels.begin() + static_cast<std::ptrdiff_t>(y + j) * m_width + x);
    }
}

void CBitmap::FillRect(const CRect& rect, COLORREF c) {
    const CRect r = rect.Intersect({0, 0, m_width, m_height});
    if (r.IsRectEmpty()) return;
    // A fill over everything returns the bitmap to one colour, whatever was drawn before.
    if (r.left == 0 && r.top == 0 && r.right == m_width && r.bottom == m_height) {
        m_fill = c;
        m_pixels.clear();  // keeps its memory for the next drawing
        return;
    }
    if (Uniform()) {
        if (c == m_fill) return;
        Materialize();
    }
    for (int y = r.top; y < r.bottom; ++y) {
        auto row = m_pixels.begin() + static_cast<std::ptrdiff_t>(y) * m_width;
        std::fill(row + r.left, row + r.right, c);
    }
}

namespace {

// PNG stores its integers with the highest byte first: 320 is 0x00000140 and goes out as 00 00 01
// 40.
void PutBe32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The length counts the data alone, while the checksum covers type and data, so both are joined in
// body first. type must have at least four characters.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    PutBe32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

// Each row is one filter byte and three bytes a pixel: 2 x 3 pixels make 3 * (1 + 6) = 21 raw
// bytes. Reading through GetPixel leaves a one-colour bitmap without a pixel array.
bool SavePng(const CBitmap& bitmap, const std::string& hostPath) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(bitmap.Height()) * (1 + 3 * static_cast<std::size_t>(bitmap.Width())));
    for (int y = 0; y < bitmap.Height(); ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < bitmap.Width(); ++x) {
            COLORREF const c = bitmap.GetPixel(x, y);
            raw.push_back(static_cast<char>(GetRValue(c)));
            raw.push_back(static_cast<char>(GetGValue(c)));
            raw.push_back(static_cast<char>(GetBValue(c)));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK) {
        return false;
    }
    // compress took packedSize as the room available and left the length really used in it.
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    PutBe32(ihdr, static_cast<std::uint32_t>(bitmap.Width()));
    PutBe32(ihdr, static_cast<std::uint32_t>(bitmap.Height()));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");

    FILE* f = std::fopen(hostPath.c_str(), "wb");
    if (!f) return false;
    bool const ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose stands first so that the file is closed after a short write too; buffered bytes may
    // fail to reach the disk only here.
    return std::fclose(f) == 0 && ok;
}

namespace {

// Depth first: Fill, Blit of (Text, Line), Fill becomes Fill, Text, Line, Fill. The source's
// operations keep their own coordinates and are not moved to the Blit's rectangle. A Blit without
// a source is kept as it is.
void FlattenInto(const DisplayList& list, DisplayList& out) {
    for (const DrawOp& op : list) {
        if (op.kind == DrawKind::Blit && op.source) {
            FlattenInto(*op.source, out);
        } else {
            out.push_back(op);
        }
    }
}

}  // namespace

DisplayList Flatten(const DisplayList& list) {
    DisplayList out;
    FlattenInto(list, out);
    return out;
}

// From here on the list, font and pen pointers are not null, so drawing calls use them unchecked.
// Font and pen point into this object, which a memberwise copy would get wrong.
CDC::CDC() : m_ops(std::make_shared<DisplayList>()) {
    m_defaultFont.CreateFont(-12, 0, 0, 0, 400, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY, FF_SWISS, "System");
    m_pFont = &m_defaultFont;
    m_pPen = &m_defaultPen;
}

CDC::~CDC() = default;

// A new list, not a cleared one: whoever holds the old one through SharedOps keeps it unchanged.
// Origin, colours, font and pen stay as they were.
void CDC::AttachBitmap(CBitmap* bitmap, const CRect& clip) {
    m_ops = std::make_shared<DisplayList>();
    m_pBitmap = bitmap;
    m_clip = clip;
}

bool CDC::CreateCompatibleDC(CDC* /*pDC*/) {
    m_ops = std::make_shared<DisplayList>();
    m_pBitmap = nullptr;
    m_clip = {};
    m_bPrinting = false;
    return true;
}

// List and bitmap are shared, but clip, origin and colours are copied once, so later changes to
// them stay with one canvas. AttachBitmap or CreateCompatibleDC on either gives it a new list and
// ends the sharing.
void CDC::ShareWith(const CDC& other) {
    m_ops = other.m_ops;
    m_pBitmap = other.m_pBitmap;
    m_clip = other.m_clip;
    m_org = other.m_org;
    m_bPrinting = other.m_bPrinting;
    m_textColor = other.m_textColor;
    m_bkColor = other.m_bkColor;
    m_bkMode = other.m_bkMode;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    CBitmap* old = m_pBitmap;
    m_pBitmap = bitmap;
    // The clip is logical and follows the origin in force now: origin (100, 50) and a 200 x 80
    // bitmap give (100, 50) to (300, 130). Deselecting leaves it alone.
    if (bitmap) m_clip = {m_org.x, m_org.y, m_org.x + bitmap->Width(), m_org.y + bitmap->Height()};
    return old;
}

// nullptr stands for the default font both ways, so handing back the returned value restores the
// former state. The font is not owned and must outlive its selection.
CFont* CDC::SelectObject(CFont* font) {
    CFont* old = m_pFont;
    m_pFont = font ? font : &m_defaultFont;
    return old == &m_defaultFont ? nullptr : old;
}

CPen* CDC::SelectObject(CPen* pen) {
    CPen* old = m_pPen;
    m_pPen = pen ? pen : &m_defaultPen;
    return old == &m_defaultPen ? nullptr : old;
}

// Pixels are limited by the bitmap's edges, not by m_clip. With origin (100, 50), logical (110,
// 60) is pixel (10, 10).
void CDC::FillDevice(const CRect& logical, COLORREF color) {
    if (!m_pBitmap) return;
    CRect r = logical;
    r.OffsetRect(-m_org.x, -m_org.y);
    m_pBitmap->FillRect(r, color);
}

void CDC::FillSolidRect(const CRect& rect, COLORREF color) {
    DrawOp op;
    op.kind = DrawKind::Fill;
    op.rect = rect;
    op.color = color;
    m_ops->push_back(op);
    m_bkColor = color;  // as the class library's FillSolidRect leaves it
    FillDevice(rect, color);
}

void CDC::FillRect(const CRect& rect, CBrush* brush) {
    if (!brush) return;
    // FillSolidRect changes the background colour; without putting it back, later texts would be
    // recorded with the brush's colour behind them.
    COLORREF const keep = m_bkColor;
    FillSolidRect(rect, brush->Color());
    m_bkColor = keep;
}

void CDC::Draw3dRect(const CRect& rect, COLORREF topLeft, COLORREF bottomRight) {
    DrawOp op;
    op.kind = DrawKind::Frame3d;
    op.rect = rect;
    op.color = topLeft;
    op.color2 = bottomRight;
    m_ops->push_back(op);
    int const l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    // The first two strips stop one pixel short, so the top-right and bottom-left corners take
    // bottomRight. For (0, 0, 10, 10) the top edge covers x 0 to 8 and the right edge is column 9.
    FillDevice({l, t, r - 1, t + 1}, topLeft);
    FillDevice({l, t, l + 1, b - 1}, topLeft);
    FillDevice({r - 1, t, r, b}, bottomRight);
    FillDevice({l, b - 1, r, b}, bottomRight);
}

CPoint CDC::MoveTo(int x, int y) {
    CPoint const old = m_pos;
    m_pos = {x, y};
    return old;
}

bool CDC::LineTo(int x, int y) {
    DrawOp op;
    op.kind = DrawKind::Line;
    op.from = m_pos;
    op.to = {x, y};
    op.color = m_pPen->Color();
    m_ops->push_back(op);
    if (m_pBitmap) {
        // The end point itself is not drawn.
        int x0 = m_pos.x - m_org.x, y0 = m_pos.y - m_org.y;
        int const x1 = x - m_org.x, y1 = y - m_org.y;
        int const dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        int const sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        // Integer line stepping: err weighs the x steps against the y steps. From (0, 0) to (3,
        // 1), dx is 3, dy is -1 and err starts at 2; the pixels set are (0, 0), (1, 0) and (2, 1).
        int err = dx + dy;
        while (x0 != x1 || y0 != y1) {
            m_pBitmap->SetPixel(x0, y0, op.color);
            // Taken once per step: the first test changes err, and the second must still judge by
            // the old value.
            int const e2 = 2 * err;
            if (e2 >= dy) { err += dy; x0 += sx; }
            if (e2 <= dx) { err += dx; y0 += sy; }
        }
    }
    m_pos = {x, y};
    return true;
}

// The font's spec is copied into the operation, so the font may change or go afterwards. The
// result is the font's height without its sign (-12 gives 12), whatever the text or format.
int CDC::DrawText(const std::string& text, CRect rect, UINT format) {
    DrawOp op;
    op.kind = DrawKind::Text;
    op.rect = rect;
    op.text = text;
    op.flags = format;
    op.font = m_pFont->Spec();
    op.color = m_textColor;
    op.color2 = m_bkColor;
    op.bkMode = m_bkMode;
    m_ops->push_back(op);
    return op.font.height < 0 ? -op.font.height : op.font.height;
}

CSize CDC::GetTextExtent(const std::string& text) const {
    const FontSpec& font = m_pFont->Spec();
    if (IBackend* backend = Backend()) return backend->TextExtent(font, text);
    return EstimateTextExtent(font, text);
}

COLORREF CDC::SetTextColor(COLORREF color) {
    COLORREF const old = m_textColor;
    m_textColor = color;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF color) {
    COLORREF const old = m_bkColor;
    m_bkColor = color;
    return old;
}

int CDC::SetBkMode(int mode) {
    int const old = m_bkMode;
    m_bkMode = mode;
    return old;
}

// Affects pixels drawn from now on; recorded operations and the clip box are not changed.
CPoint CDC::SetWindowOrg(int x, int y) {
    CPoint const old = m_org;
    m_org = {x, y};
    return old;
}

int CDC::GetClipBox(CRect* rect) const {
    if (rect) *rect = m_clip;
    return m_clip.IsRectEmpty() ? 1 : 2;  // NULLREGION : SIMPLEREGION
}

bool CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD /*rop*/) {
    if (!src) return false;
    // Copies the source's list as it stands, so the source may go on drawing without changing this
    // record. The copy also keeps a canvas copied onto itself from holding its own list.
    RecordBlit({x, y, x + width, y + height}, std::make_shared<DisplayList>(*src->m_ops));
    if (m_pBitmap && src->m_pBitmap)
        m_pBitmap->CopyRect(x - m_org.x, y - m_org.y, width, height, *src->m_pBitmap, xSrc - src->m_org.x,
                            ySrc - src->m_org.y);
    return true;
}

// source must not be this canvas's own list: the list would then contain itself, and Flatten would
// never end.
void CDC::RecordBlit(const CRect& rect, std::shared_ptr<const DisplayList> source) {
    DrawOp op;
    op.kind = DrawKind::Blit;
    op.rect = rect;
    op.source = std::move(source);
    m_ops->push_back(std::move(op));
}

}  // namespace ui
