// A plain LZW encoder for GIF image data, written straight from the rules with a std::map, and
// a plain bit packer. Tests hold the writer's fast encoder against these.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

struct Code {
    unsigned value;
    int width;
};

// Codes packed least significant bit first, the last byte padded with 0 bits.
inline std::vector<std::uint8_t> packCodes(const std::vector<Code>& codes) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bits = 0;
    int pending = 0;
    for (Code c : codes) {
        bits |= std::uint64_t{c.value} << pending;
        pending += c.width;
        while (pending >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            pending -= 8;
        }
    }
    if (pending > 0) bytes.push_back(static_cast<std::uint8_t>(bits));
    return bytes;
}

// The codes, with their widths, that GIF's LZW gives for indices with minimum code size m.
inline std::vector<Code> plainCodes(int m, std::span<const std::uint8_t> indices) {
    const unsigned clear = 1u << m;
    const unsigned end = clear + 1;
    std::map<std::pair<unsigned, unsigned>, unsigned> table;  // (string code, index) -> code
    std::vector<Code> codes;
    int width = m + 1;
    unsigned count = end;
    codes.push_back({clear, width});

    auto bump = [&]() -> bool {  // true when count is a code to assign
        ++count;
        if (count == 4095) {
            codes.push_back({clear, width});
            table.clear();
            width = m + 1;
            count = end;
            return false;
        }
        if (count == (1u << width)) ++width;
        return true;
    };

    if (!indices.empty()) {
        unsigned current = indices[0];
        for (std::size_t i = 1; i < indices.size(); ++i) {
            const unsigned k = indices[i];
            const auto found = table.find({current, k});
            if (found != table.end()) {
                current = found->second;
                continue;
            }
            codes.push_back({current, width});
            if (bump()) table[{current, k}] = count;
            current = k;
        }
        codes.push_back({current, width});
        bump();
    }
    codes.push_back({end, width});
    return codes;
}

// The image data block around a code stream: m, sub-blocks of at most 255 bytes, terminator.
inline std::vector<std::uint8_t> imageDataBlock(int m, const std::vector<std::uint8_t>& codeBytes) {
    std::vector<std::uint8_t> block{static_cast<std::uint8_t>(m)};
    for (std::size_t at = 0; at < codeBytes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codeBytes.size() - at);
        block.push_back(static_cast<std::uint8_t>(n));
        block.insert(block.end(), codeBytes.begin() + static_cast<std::ptrdiff_t>(at),
                     codeBytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    block.push_back(0x00);
    return block;
}

inline std::vector<std::uint8_t> plainImageData(int m, std::span<const std::uint8_t> indices) {
    return imageDataBlock(m, packCodes(plainCodes(m, indices)));
}
