// The input source of the fuzz cases: random byte strings and a few edits of a
// valid input, from a fixed seed so that every run feeds the same inputs.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

class Mutator {
public:
    explicit Mutator(uint32_t seed) : m_rng(seed) {}

    uint64_t below(uint64_t n) { return n ? std::uniform_int_distribution<uint64_t>(0, n - 1)(m_rng) : 0; }
    uint8_t byte() { return static_cast<uint8_t>(below(256)); }

    std::vector<uint8_t> random(uint64_t maxLen) {
        std::vector<uint8_t> b(below(maxLen + 1));
        for (uint8_t& x : b)
            x = byte();
        return b;
    }

    // A few flips, cuts, insertions or length-field changes of a valid input.
    std::vector<uint8_t> mutate(std::vector<uint8_t> b) {
        const uint64_t edits = 1 + below(3);
        for (uint64_t e = 0; e < edits; ++e) {
            switch (below(5)) {
            case 0:
                if (!b.empty())
                    b[below(b.size())] ^= static_cast<uint8_t>(1u << below(8));
                break;
            case 1:
                b.resize(below(b.size() + 1));
                break;
            case 2:
                b.insert(b.begin() + static_cast<long>(below(b.size() + 1)), byte());
                break;
            case 3:
                if (!b.empty())
                    b[below(b.size())] = byte();
                break;
            default:
                // The length fields sit at offsets 5-7 in the frame formats here.
                if (b.size() > 7)
                    b[5 + below(3)] = byte();
                break;
            }
        }
        return b;
    }

private:
    std::mt19937 m_rng;
};
