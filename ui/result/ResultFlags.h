// Per-port in-production flags of a result page: set by every status notice
// of a port's run, cleared when it ends.
#pragma once

#include <array>

#include "platform/wintypes.h"

constexpr std::size_t RESULT_PORT_FLAGS = 32;

class CInProductionFlags {
public:
    void Set(BYTE port, bool on) {
        if (port < m_flags.size()) m_flags[port] = on ? 1 : 0;
    }
    bool Get(BYTE port) const { return port < m_flags.size() && m_flags[port] != 0; }
    bool Any() const {
        for (BYTE f : m_flags) {
            if (f) return true;
        }
        return false;
    }

private:
    std::array<BYTE, RESULT_PORT_FLAGS> m_flags{};
};
