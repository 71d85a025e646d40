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

// The chunk offsets of the first top-level moov (every stco and co64 entry of every track, in
// file order) and where that moov lies. Read by a walk of its own, independent of the engine.
struct ChunkMap {
    bool found = false;
    uint64_t moovStart = 0;
    uint64_t moovEnd = 0;
    std::vector<uint64_t> offsets;
};
ChunkMap ReadChunkMap(const std::vector<uint8_t>& file);

// True when every chunk of before that lies outside its moov still starts with the same bytes
// at the place the matching entry of after names: the media behind a moved moov tail was
// followed by its chunk offsets.
bool ChunksFollowed(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

// True when every chunk offset of the first moov starts inside the body of a top-level mdat: no
// track claims bytes that a commit may rewrite (the moov, free room, other boxes).
bool ChunksInMediaData(const std::vector<uint8_t>& file);

}  // namespace mp4tag::fuzz
