// Little-endian loads and stores at a byte offset of a byte image: the one
// way the station reads and writes the multi-byte fields of the images it
// builds for drives and files. The host is little-endian (platform/wintypes.h),
// so each is a plain copy that never needs the offset to be aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename T>
inline T LeLoad(const std::uint8_t* image, std::size_t ofs) {
    T v;
    std::memcpy(&v, image + ofs, sizeof v);
    return v;
}
template <typename T>
inline void LeStore(std::uint8_t* image, std::size_t ofs, T v) {
    std::memcpy(image + ofs, &v, sizeof v);
}

inline std::uint16_t LeLoad16(const std::uint8_t* p, std::size_t ofs) { return LeLoad<std::uint16_t>(p, ofs); }
inline std::uint32_t LeLoad32(const std::uint8_t* p, std::size_t ofs) { return LeLoad<std::uint32_t>(p, ofs); }
inline std::uint64_t LeLoad64(const std::uint8_t* p, std::size_t ofs) { return LeLoad<std::uint64_t>(p, ofs); }
inline void LeStore16(std::uint8_t* p, std::size_t ofs, std::uint16_t v) { LeStore(p, ofs, v); }
inline void LeStore32(std::uint8_t* p, std::size_t ofs, std::uint32_t v) { LeStore(p, ofs, v); }
inline void LeStore64(std::uint8_t* p, std::size_t ofs, std::uint64_t v) { LeStore(p, ofs, v); }
