// The fly-code step of the flows that write a complete NAND boot (normal MP,
// the low-level-format RDT download, the code upgrade) and of the fly-code
// replacement: the UDP images the table-building driver made go to the start
// of the two fly-code images (the firmware that stays in the NAND), and their
// checksums into every boot table of the boot's table maps.
//
// Runs on the port's thread, between the table build and the table writing;
// the boot's code pages must read the code manager's images in place (the
// boot writers do when the manager leaves room behind its segments).
#pragma once

#include <vector>

#include "OfficialAlg/BuildUDP.h"
#include "boot/TabTypes.h"
#include "codemanage/CodeTypes.h"

class CCodeManage;

// The two fly-code images of a CS_BT_CORE_TYPE: the one that takes the UDP
// and the one that takes the G0 UDP.
struct FLY_CODE_KINDS {
    CODE_TYPE udp;
    CODE_TYPE g0Udp;
};
FLY_CODE_KINDS GetFlyCodeKinds(DWORD coreType);

// For every boot table of the maps (table kind 1, piece 0), in map order: the
// first entry of udpList into the first image, the first of g0List into the
// second, each image's XOR-dword sum (over its length raised to whole units of
// the table's DMA length, at byte 78; the bytes past an image count as zero)
// XORed into the table's checksum word of the image's core, and, with
// checkByte set, byte 0 the XOR of the table's other bytes (its length raised
// to whole DMA units). The images and the tables change in place; running it
// twice takes the sums out again. Maps without a boot table change nothing.
//
// False when an image is missing (the code manager logs it), a UDP list is
// empty, an image is shorter than its UDP, or a boot table is too short for
// its header, has a DMA length of 0 or is not whole DMA units long; the code
// manager's log says which and with what values.
bool BuildFlycode(CCodeManage* pCode, const std::vector<TAB_MAP>& maps, const UDP_TAB_LIST& udpList,
                  const UDP_TAB_LIST& g0List, int checkByte);
