/*
 * Records the calls made through the simulator's exported C functions and plays back canned
 * results. Each export except FakePindrelState first appends an entry through Add, then fills in
 * its own arguments or answers from the same single state object. A test sets the page, spare and
 * busy fields before the calls and reads the call list afterwards.
 */
#include "tests/deviceio/fakesim/FakePindrel.h"

#include <algorithm>
#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
FakePindrelStateRec& State() {
    static FakePindrelStateRec s;
    return s;
}
// The returned reference points into the calls vector, so it holds only until the next Add, which
// may reallocate.
FakePindrelCall& Add(const char* fn, _STR_SIM_ADDR addr) {
    State().calls.push_back(FakePindrelCall{});
    State().calls.back().fn = fn;
    State().calls.back().addr = addr;
    return State().calls.back();
}
}  // namespace

FAKE_EXPORT FakePindrelStateRec* FakePindrelState() { return &State(); }

FAKE_EXPORT int SendData(_STR_SIM_ADDR addr, const std::uint8_t* data, std::uint32_t column, std::uint32_t count) {
    FakePindrelCall& c = Add("SendData", addr);
    c.column = column;
    c.count = count;
    c.data.assign(data, data + count);
    return 1;
}

FAKE_EXPORT int GetData(_STR_SIM_ADDR addr, std::uint8_t* buffer, std::uint32_t column, std::uint32_t count) {
    FakePindrelCall& c = Add("GetData", addr);
    c.column = column;
    c.count = count;
    const std::vector<std::uint8_t>& page = State().page;
    // Bytes past the end of the page read as 0, so the caller's buffer is filled for the whole
    // count.
    for (std::uint32_t i = 0; i < count; ++i) buffer[i] = i < page.size() ? page[i] : 0;
    return 1;
}

FAKE_EXPORT int SendCmd(_STR_SIM_ADDR addr, std::uint32_t flags, _STR_SIM_CMD* block) {
    FakePindrelCall& c = Add("SendCmd", addr);
    c.flags = flags;
    c.block = *block;
    return 1;
}

FAKE_EXPORT int CheckRBReady(_STR_SIM_ADDR addr) {
    Add("CheckRBReady", addr);
    if (State().busyAnswers.load() > 0) {
        --State().busyAnswers;
        return 0;
    }
    return 1;
}

FAKE_EXPORT int ReadInfo(_STR_SIM_ADDR addr, _STR_SIM_CMD* block) {
    Add("ReadInfo", addr);
    const std::vector<std::uint8_t>& spare = State().spare;
    // The smaller size bounds the copy; with no spare bytes set the block stays untouched.
    if (!spare.empty()) std::memcpy(block->spare, spare.data(), std::min(spare.size(), sizeof block->spare));
    return 1;
}

FAKE_EXPORT void SetRefPath(const char* path) { Add("SetRefPath", {}).path = path; }
FAKE_EXPORT void FlashInit() { Add("FlashInit", {}); }
FAKE_EXPORT void FreeFlash() { Add("FreeFlash", {}); }

#ifndef FAKE_WITHOUT_CLEANUP
FAKE_EXPORT void CleanUp() { Add("CleanUp", {}); }
#endif
