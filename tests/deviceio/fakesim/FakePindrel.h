// A recording stand-in of the flash simulator for the command-set tests: it
// keeps every call with its arguments, answers "busy" as often as told and
// gives fixed bytes to reads. Built as a shared library, with and without
// the CleanUp export; the test reaches its state through FakePindrelState.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/RamPindrel/Pindrel.h"

struct FakePindrelCall {
    std::string fn;
    _STR_SIM_ADDR addr{};
    std::uint32_t flags = 0;
    std::uint32_t column = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> data;
    _STR_SIM_CMD block{};
    std::string path;
};

struct FakePindrelStateRec {
    std::vector<FakePindrelCall> calls;
    long busyAnswers = 0;             // CheckRBReady answers 0 this many times
    std::vector<std::uint8_t> page;   // what GetData gives from column 0
    std::vector<std::uint8_t> spare;  // what ReadInfo gives at offset 20
};

using FnFakePindrelState = FakePindrelStateRec* (*)();
