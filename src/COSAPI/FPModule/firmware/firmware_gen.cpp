// Build-time generator of the embedded firmware source.
//
//   firmware_gen OUT.cpp PREFIX VERSION none
//   firmware_gen OUT.cpp PREFIX VERSION placeholder SIZE
//   firmware_gen OUT.cpp PREFIX VERSION image FILE [allow-placeholder]
//
// Defines PREFIX_data, PREFIX_size, PREFIX_version and PREFIX_placeholder_allowed
// (see FirmwareImage.h).
// none: no image (size 0, empty version text); the auto-update leaves modules alone.
// placeholder: SIZE bytes that begin with the placeholder mark, then a fixed
// pseudo-random fill with the version text near the start, equal on every build; the
// generated source allows placeholders.
// image: embeds FILE; the build fails when the file does not carry the version text
// (the auto-update compares the module's version with it and would otherwise replace
// the firmware at every start) and when it is a generated placeholder, unless
// allow-placeholder is given.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FirmwareImage.h"

namespace {

constexpr size_t kVersionOffset = 0x100;

std::vector<unsigned char> placeholder(size_t size, const std::string& version) {
    std::vector<unsigned char> image(size);
    uint64_t state = 0x7465766E64726C31ull;  // fixed seed: every build gives the same bytes
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        unsigned char b = static_cast<unsigned char>(state >> 24);
        // Keep the fill free of 'V' so that the only version text is the one we place.
        image[i] = b == 'V' ? static_cast<unsigned char>(b ^ 0x80) : b;
    }
    const char head[] = TV_FIRMWARE_PLACEHOLDER_MARK;
    if (size >= kVersionOffset + version.size() + 1) {
        std::memcpy(image.data(), head, sizeof(head) - 1);
        std::memcpy(image.data() + kVersionOffset, version.data(), version.size());
    }
    return image;
}

bool contains(const std::vector<unsigned char>& image, const std::string& text) {
    if (text.empty() || image.size() < text.size()) return false;
    for (size_t i = 0; i + text.size() <= image.size(); ++i)
        if (std::memcmp(image.data() + i, text.data(), text.size()) == 0) return true;
    return false;
}

std::string cEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool validPrefix(const std::string& prefix) {
    if (prefix.empty() || std::isdigit(static_cast<unsigned char>(prefix[0]))) return false;
    for (char c : prefix)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s OUT.cpp PREFIX VERSION none\n"
                 "       %s OUT.cpp PREFIX VERSION placeholder SIZE\n"
                 "       %s OUT.cpp PREFIX VERSION image FILE [allow-placeholder]\n",
                 self, self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage(argv[0]);
    const std::string outPath = argv[1];
    const std::string prefix = argv[2];
    std::string version = argv[3];
    const std::string mode = argv[4];
    if (!validPrefix(prefix)) {
        std::fprintf(stderr, "firmware_gen: bad symbol prefix %s\n", prefix.c_str());
        return 2;
    }
    std::vector<unsigned char> image;
    bool allowPlaceholder = false;
    if (mode == "none" && argc == 5) {
        version.clear();
    } else if (mode == "image" && (argc == 6 || (argc == 7 && std::strcmp(argv[6], "allow-placeholder") == 0))) {
        allowPlaceholder = argc == 7;
        std::ifstream in(argv[5], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "firmware_gen: cannot read %s\n", argv[5]);
            return 1;
        }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (image.empty()) {
            std::fprintf(stderr, "firmware_gen: %s is empty\n", argv[5]);
            return 1;
        }
        if (!contains(image, version)) {
            std::fprintf(stderr, "firmware_gen: %s does not carry the version text \"%s\"\n", argv[5],
                         version.c_str());
            return 1;
        }
        if (!allowPlaceholder && tvFirmwareIsPlaceholder(image.data(), image.size())) {
            std::fprintf(stderr,
                         "firmware_gen: %s is a generated placeholder, not a module image "
                         "(only a build with TV_FIRMWARE_PLACEHOLDER may carry one)\n",
                         argv[5]);
            return 1;
        }
    } else if (mode == "placeholder" && argc == 6) {
        allowPlaceholder = true;
        char* end = nullptr;
        unsigned long long size = std::strtoull(argv[5], &end, 10);
        const size_t least = kVersionOffset + version.size() + 1;
        if (!end || *end != '\0' || size < least || size > (64ull << 20)) {
            std::fprintf(stderr, "firmware_gen: bad size %s\n", argv[5]);
            return 1;
        }
        image = placeholder(static_cast<size_t>(size), version);
    } else {
        return usage(argv[0]);
    }

    // Written beside the target and renamed, so a failed run leaves no half file.
    const std::string tmpPath = outPath + ".tmp";
    FILE* out = std::fopen(tmpPath.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "firmware_gen: cannot write %s\n", tmpPath.c_str());
        return 1;
    }
    const char* p = prefix.c_str();
    std::fprintf(out, "// Generated by firmware_gen; do not edit.\n#include <cstdint>\n\nextern \"C\" {\n");
    std::fprintf(out,
                 "extern const char %s_version[];\nextern const uint64_t %s_size;\n"
                 "extern const unsigned char %s_data[];\nextern const int %s_placeholder_allowed;\n\n",
                 p, p, p, p);
    std::fprintf(out, "const char %s_version[] = \"%s\";\n", p, cEscaped(version).c_str());
    std::fprintf(out, "const int %s_placeholder_allowed = %d;\n", p, allowPlaceholder ? 1 : 0);
    std::fprintf(out, "const uint64_t %s_size = %zuu;\n", p, image.size());
    std::fprintf(out, "const unsigned char %s_data[%zu] = {\n", p, image.empty() ? size_t{1} : image.size());
    for (size_t i = 0; i < image.size(); ++i)
        std::fprintf(out, "%u,%s", image[i], (i % 24 == 23) ? "\n" : "");
    std::fprintf(out, "\n};\n}\n");
    bool ok = std::fclose(out) == 0;
    if (!ok || std::rename(tmpPath.c_str(), outPath.c_str()) != 0) {
        std::remove(tmpPath.c_str());
        std::fprintf(stderr, "firmware_gen: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}
