// The reserved positions that table blocks are chosen around: pages, and
// 512-byte slots in them, produced by two fixed generators. The advance-data
// build asks for the same list, so it must not change between releases.
#pragma once

#include <vector>

#include "boot/TabTypes.h"

namespace boot {

// Mode 3 (flash kind "ED3") drops every page whose low byte is 86 or more.
constexpr DWORD RESERVED_MODE_ED3 = 3;

// One generator's list, in the order produced; generator 1 or 2 (any other
// value gives an empty list).
std::vector<RESERVED_POS> GenReservedPositions(int generator, DWORD mode);

}  // namespace boot

// Both generators merged (no position twice), with a block-start entry for
// every block the list skips into when pagesPerBlock is not 0, sorted by page
// then offset.
std::vector<RESERVED_POS> GetReservedBlkList(DWORD mode, DWORD pagesPerBlock);
