#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "mp4/boxes/Atom.h"
#include "mp4/boxes/Mp4File.h"
#include "support/MemoryStream.h"

namespace mp4tag::fuzz {
namespace {

bool IsContainer(BoxType type) {
    for (BoxType t : {FourCC("moov"), FourCC("trak"), FourCC("mdia"), FourCC("minf"),
                      FourCC("stbl"), FourCC("udta"), FourCC("meta"), FourCC("ilst")}) {
        if (t == type) return true;
    }
    return false;
}

// Walks the children of box (or the top-level chain from first) and checks that they end
// exactly where the parent ends.
bool ChainTiles(Atom* first, uint64_t start, uint64_t end, int depth);

bool BoxTiles(Atom* box, int depth) {
    if (!IsContainer(box->Type())) return true;
    const uint32_t skip = box->Type() == FourCC("meta") ? 4 : 0;
    const uint64_t start = box->Offset() + box->HeaderSize() + skip;
    if (box->Size() < box->HeaderSize() + skip) return false;
    return ChainTiles(box->FirstChild(skip), start, box->End(), depth + 1);
}

bool ChainTiles(Atom* first, uint64_t start, uint64_t end, int depth) {
    if (depth > 32) return true;
    uint64_t position = start;
    for (Atom* box = first; box != nullptr; box = box->NextSibling()) {
        if (box->Offset() != position) return false;
        if (!BoxTiles(box, depth)) return false;
        position = box->End();
    }
    return position == end;
}

}  // namespace

ScratchFile::ScratchFile() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = std::string(dir) + "/mp4tag-fuzz-" + std::to_string(getpid()) + ".m4a";
    path16.assign(path.begin(), path.end());
}

ScratchFile::~ScratchFile() { std::remove(path.c_str()); }

void ScratchFile::Write(const uint8_t* data, size_t size) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint8_t> ScratchFile::Read() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool ContainersAreTiled(const std::vector<uint8_t>& file) {
    test::MemoryStream stream(file);
    TagResult err = TagResultOk;
    Mp4File mp4(stream, err);
    if (err != TagResultOk) return false;
    return ChainTiles(mp4.FirstBox(), 0, file.size(), 0);
}

}  // namespace mp4tag::fuzz
