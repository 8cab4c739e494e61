// The drawing canvas: the subset of the class library's drawing context that
// the operator program's windows paint with.
//
// Every call is recorded, in order, as an operation of a display list; fills
// and lines also go into the pixels of the bitmap the canvas draws on, so that
// tests can probe colours without a display. Text is recorded only: glyphs
// are the rendering backend's business (texts are the station's code page
// 936 bytes and become UTF-8 only there). A memory canvas copied onto another
// with BitBlt leaves one Blit operation there that carries the memory
// canvas's own list.
//
// Coordinates are logical; SetWindowOrg moves the logical origin so that a
// memory canvas of a clip box draws with the coordinates of the window.
// Threads: a canvas belongs to the thread that paints with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/core/UiTypes.h"

namespace ui {

struct FontSpec {
    std::string face;
    int height = 0;
    int width = 0;
    int weight = 0;
    BYTE charset = ANSI_CHARSET;
    BYTE pitchFamily = 0;
    BYTE quality = DEFAULT_QUALITY;
    bool operator==(const FontSpec&) const = default;
};

class CFont {
public:
    // The class library's argument list; escapement, orientation, italic,
    // underline, strike-out and the precisions are accepted and not used.
    bool CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                    BYTE strikeOut, BYTE charset, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                    BYTE pitchFamily, const char* face);
    bool CreateFontIndirect(const FontSpec& spec);
    void DeleteObject() { m_bCreated = false; }
    bool IsCreated() const { return m_bCreated; }
    const FontSpec& Spec() const { return m_spec; }

private:
    FontSpec m_spec;
    bool m_bCreated = false;
};

constexpr int PS_SOLID = 0;

class CPen {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    bool CreatePen(int style, int width, COLORREF color);
    COLORREF Color() const { return m_color; }
    int Width() const { return m_width; }

private:
    int m_width = 1;
    COLORREF m_color = RGB(0, 0, 0);
};

class CBrush {
public:
    bool CreateSolidBrush(COLORREF color);
    void DeleteObject() { m_bCreated = false; }
    bool IsCreated() const { return m_bCreated; }
    COLORREF Color() const { return m_color; }

private:
    COLORREF m_color = 0;
    bool m_bCreated = false;
};

class CDC;

// Pixels of a canvas, row by row from the top, COLORREF values. A bitmap of
// one colour holds no pixels until something else is drawn into it: most
// windows' surfaces are a background and nothing more (or are never shown),
// and a pixel array per window costs the program's start more than its
// drawing does.
class CBitmap {
public:
    bool CreateCompatibleBitmap(CDC* pDC, int width, int height);
    void Resize(int width, int height, COLORREF fill);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Colour at (x, y) in bitmap coordinates; 0 outside.
    COLORREF GetPixel(int x, int y) const;
    void SetPixel(int x, int y, COLORREF c);
    // Fills the part of r (bitmap coordinates) that lies inside the bitmap.
    void FillRect(const CRect& r, COLORREF c);
    // Copies the width x height pixels of src at (sx, sy) to (x, y), both in
    // bitmap coordinates, leaving out what lies outside either bitmap.
    void CopyRect(int x, int y, int width, int height, const CBitmap& src, int sx, int sy);
    const std::vector<COLORREF>& Pixels() const {
        Materialize();
        return m_pixels;
    }

private:
    bool Uniform() const { return m_pixels.empty(); }
    void Materialize() const;

    int m_width = 0;
    int m_height = 0;
    COLORREF m_fill = 0;  // every pixel's colour while Uniform()
    mutable std::vector<COLORREF> m_pixels;
};

// Writes the bitmap as an 8-bit RGB PNG. False when the file cannot be written.
bool SavePng(const CBitmap& bitmap, const std::string& hostPath);

enum class DrawKind { Fill, Frame3d, Line, Text, Blit };

struct DrawOp;
using DisplayList = std::vector<DrawOp>;

// One recorded call. Rectangles and points are in the canvas's logical
// coordinates at the time of the call.
struct DrawOp {
    DrawKind kind = DrawKind::Fill;
    CRect rect;                 // Fill, Frame3d, Text, Blit (destination)
    COLORREF color = 0;         // Fill colour, top-left frame edges, line pen, text colour
    COLORREF color2 = 0;        // bottom-right frame edges; Text: background colour
    CPoint from, to;            // Line
    std::string text;           // Text, bytes as given
    UINT flags = 0;             // Text: DT_ flags
    FontSpec font;              // Text
    int bkMode = OPAQUE;        // Text
    std::shared_ptr<const DisplayList> source;  // Blit: what the source canvas recorded
};

// The operations of a list with every Blit replaced by its source's, in order.
DisplayList Flatten(const DisplayList& list);

class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // A canvas drawing on bitmap (not owned) with a fresh display list.
    void AttachBitmap(CBitmap* bitmap, const CRect& clip);
    // A memory canvas like pDC: its own list, no bitmap until one is selected.
    bool CreateCompatibleDC(CDC* pDC);

    CBitmap* SelectObject(CBitmap* bitmap);
    CFont* SelectObject(CFont* font);
    CPen* SelectObject(CPen* pen);

    void FillSolidRect(const CRect& rect, COLORREF color);
    void FillRect(const CRect& rect, CBrush* brush);
    void Draw3dRect(const CRect& rect, COLORREF topLeft, COLORREF bottomRight);
    CPoint MoveTo(int x, int y);
    bool LineTo(int x, int y);
    int DrawText(const std::string& text, CRect rect, UINT format);
    // The size of text on one line in the selected font, as the backend
    // draws it (the layer's estimate without one).
    CSize GetTextExtent(const std::string& text) const;

    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const { return m_bkColor; }
    int SetBkMode(int mode);

    CPoint SetWindowOrg(int x, int y);
    CPoint GetWindowOrg() const { return m_org; }
    int GetClipBox(CRect* rect) const;
    bool BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop);
    // Records a copy of another canvas's drawing onto rect without moving
    // pixels: for a canvas that drew its pixels here already and ends now,
    // so its list is shared rather than copied.
    void RecordBlit(const CRect& rect, std::shared_ptr<const DisplayList> source);

    bool IsPrinting() const { return m_bPrinting; }
    void SetPrinting(bool printing) { m_bPrinting = printing; }

    // What has been drawn on this canvas so far.
    const DisplayList& Ops() const { return *m_ops; }
    std::shared_ptr<const DisplayList> SharedOps() const { return m_ops; }
    CBitmap* Bitmap() const { return m_pBitmap; }

protected:
    // Shares another canvas's list, bitmap and state: drawing on either is
    // drawing on both (a printer canvas is not drawn off-screen).
    void ShareWith(const CDC& other);

private:
    void FillDevice(const CRect& logical, COLORREF color);

    std::shared_ptr<DisplayList> m_ops;
    CBitmap* m_pBitmap = nullptr;
    CRect m_clip;
    CPoint m_org;
    CPoint m_pos;
    bool m_bPrinting = false;
    CFont* m_pFont = nullptr;
    CPen* m_pPen = nullptr;
    COLORREF m_textColor = RGB(0, 0, 0);
    COLORREF m_bkColor = RGB(255, 255, 255);
    int m_bkMode = OPAQUE;
    CFont m_defaultFont;
    CPen m_defaultPen;
};

constexpr DWORD SRCCOPY = 0x00CC0020;

}  // namespace ui
