// Outlier marking over the ECC values an RDT run left in a record: within
// each LUN, a block whose value stands far above the LUN's own distribution
// (but not above the caller's limit) is marked 0xF8.
#pragma once

#include <span>

#include "platform/wintypes.h"

struct _STR_DEVICE_INFO;

constexpr BYTE BLK_OUTLIER = 0xF8;

// Population standard deviation; 0 for no values.
double GetStdDeviation(std::span<const BYTE> values);

// Per enabled LUN: the values below 240 give mean m and deviation s; every
// such value v with ceil(m + max(3s, (limit - m) / 2)) < v <= limit becomes
// 0xF8.
void MarkOutlierBlocks(BYTE limit, _STR_DEVICE_INFO* rec);

// The record's 17-byte threshold block into dst.
void CopyEccThresholdBlock(const _STR_DEVICE_INFO* rec, BYTE* dst);
