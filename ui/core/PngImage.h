// Pictures the pages draw: 8-bit PNG files read into a bitmap, and a bitmap
// drawn stretched onto a canvas's pixels.
#pragma once

#include <string>

#include "ui/core/Canvas.h"

namespace ui {

// Reads a non-interlaced 8-bit grey, RGB, grey-alpha or RGBA PNG (alpha is
// dropped). False, bitmap untouched, for any other file or a damaged one.
bool LoadPng(const std::string& hostPath, CBitmap& bitmap);

// Draws the image scaled into target (canvas coordinates, nearest pixel),
// clipped to the canvas's bitmap. Nothing without a bitmap or an empty image.
void StretchDraw(CDC& dc, const CRect& target, const CBitmap& image);

}  // namespace ui
