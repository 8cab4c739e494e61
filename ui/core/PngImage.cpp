/*
 * Decodes a PNG file into a CBitmap and draws bitmaps scaled to a rectangle. LoadPng walks the
 * chunks, collects the compressed data, inflates it in one go, then undoes each row's filter with
 * the help of the row above and writes the pixels. The result is built aside and moved out at the
 * end, so a failed load leaves the caller's bitmap as it was. StretchDraw picks the nearest source
 * pixel without blending.
 */
#include "ui/core/PngImage.h"

#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace ui {
namespace {

// PNG stores its numbers high byte first: 00 00 01 00 reads as 256.
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Predicts from the left (a), upper (b) and upper-left (c) bytes, taking the one nearest to a + b
// - c. For 10, 20, 15 the estimate is 15, so c wins. Ties go to a, then b; another order would
// decode wrong bytes.
int Paeth(int a, int b, int c) {
    int const p = a + b - c;
    int const pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

bool LoadPng(const std::string& hostPath, CBitmap& bitmap) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> const file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSig, kSig + 8, file.begin())) return false;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<unsigned char> packed;
    // A chunk has 12 bytes besides its data: length, type and checksum, four each.
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        std::uint32_t const len = Be32(&file[pos]);
        // The loop condition guarantees the subtraction cannot go below zero, and comparing this
        // way avoids a sum that could overflow.
        if (len > file.size() - pos - 12) return false;
        std::string const type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const unsigned char* data = &file[pos + 8];
        if (type == "IHDR") {
            if (len < 13) return false;
            width = Be32(data);
            height = Be32(data + 4);
            // 8 bits per sample, deflate, standard filters, no interlace.
            if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
            // Types 4 and 6 carry alpha as their last channel, which is read but not drawn.
            // Palette images end in the default.
            switch (data[9]) {
            case 0: channels = 1; break;
            case 2: channels = 3; break;
            case 4: channels = 2; break;
            case 6: channels = 4; break;
            default: return false;
            }
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of one zlib stream and can be inflated only once joined.
            packed.insert(packed.end(), data, data + len);
        } else if (type == "IEND") {
            break;
        }
        pos += 12 + len;
    }
    // No channels means no IHDR was seen. The size limit also bounds the buffer below, at about 1
    // GiB for four channels.
    if (channels == 0 || width == 0 || height == 0 || width > 16384 || height > 16384) return false;
    std::size_t const stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // Each row is preceded by its filter byte: two RGB pixels take 7 bytes, not 6.
    std::vector<unsigned char> raw((stride + 1) * height);
    uLongf rawLen = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawLen, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawLen != raw.size()) {
        return false;
    }
    // The row above the first one counts as zeros.
    std::vector<unsigned char> prev(stride, 0), cur(stride);
    CBitmap out;
    out.Resize(static_cast<int>(width), static_cast<int>(height), 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const unsigned char* line = &raw[y * (stride + 1)];
        int const filter = line[0];
        for (std::size_t i = 0; i < stride; ++i) {
            // The same channel one pixel back, so byte 4 of an RGB row looks at byte 1; the first
            // pixel has zero to its left.
            int const a = i >= static_cast<std::size_t>(channels) ? cur[i - static_cast<std::size_t>(channels)] : 0;
            int const b = prev[i];
            int const c = i >= static_cast<std::size_t>(channels) ? prev[i - static_cast<std::size_t>(channels)] : 0;
            int pred = 0;
            switch (filter) {
            case 0: pred = 0; break;
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = Paeth(a, b, c); break;
            default: return false;
            }
            // The sum wraps at 256, as the filters require: 200 + 100 is stored as 44.
            cur[i] = static_cast<unsigned char>(line[1 + i] + pred);
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* px = &cur[x * static_cast<std::size_t>(channels)];
            COLORREF const c = channels >= 3 ? RGB(px[0], px[1], px[2]) : RGB(px[0], px[0], px[0]);
            out.SetPixel(static_cast<int>(x), static_cast<int>(y), c);
        }
        prev.swap(cur);
    }
    bitmap = std::move(out);
    return true;
}

void StretchDraw(CDC& dc, const CRect& target, const CBitmap& image) {
    CBitmap* surface = dc.Bitmap();
    if (!surface || image.Width() == 0 || image.Height() == 0 || target.IsRectEmpty()) return;
    for (int y = std::max(0, target.top); y < std::min(surface->Height(), target.bottom); ++y) {
        // Measured from the target's own top, even when that is clipped. With a target from -5 to
        // 15 and an image 10 high, y = 0 reads row 5 * 10 / 20 = 2.
        int const sy = static_cast<int>(static_cast<long long>(y - target.top) * image.Height() / target.Height());
        for (int x = std::max(0, target.left); x < std::min(surface->Width(), target.right); ++x) {
            int const sx = static_cast<int>(static_cast<long long>(x - target.left) * image.Width() / target.Width());
            surface->SetPixel(x, y, image.GetPixel(sx, sy));
        }
    }
}

}  // namespace ui
