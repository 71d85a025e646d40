#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4tag::fuzz {

// A file on a memory-backed file system, rewritten for every input.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    void Write(const uint8_t* data, size_t size) const;
    std::vector<uint8_t> Read() const;
    const std::u16string& Path16() const { return path16; }

private:
    std::string path;
    std::u16string path16;
};

// True when every container box that the engine walks (the top level, moov, trak, mdia, minf,
// stbl, udta, meta, ilst) is tiled exactly by its children, as in a well-made file.
bool ContainersAreTiled(const std::vector<uint8_t>& file);

}  // namespace mp4tag::fuzz
