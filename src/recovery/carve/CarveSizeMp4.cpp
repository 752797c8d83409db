// MP4 and 3GP files: top-level atoms of the known kinds, one after another.
#include <cstring>

#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

bool KnownAtom(const uint8_t* type) {
    static const char* const kKinds[] = {"ftyp", "hdlr", "mdat", "mdhd", "moov", "mvhd", "stbl", "stsd", "trak",
                                         "stts", "free", "uuid", "tjhd", "edts", "elst", "minf", "smhd", "dinf",
                                         "dref", "stsc", "stsz", "stco", "mp4a", "mp4v", "esds", "vmhd"};
    for (const char* kind : kKinds)
        if (carve::BytesNoCase(type, kind, 4)) return true;
    return carve::BytesNoCase(type, "url", 3);
}

uint64_t WalkAtoms(CarveReader& reader, uint64_t position) {
    // MP4 and 3GP finds walk the same atoms: they share what their walks learnt.
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::atoms);
    return carve::WalkRecords(walk, 0, carve::kAtomWalkBound, 16, [](const uint8_t* atom) -> uint64_t {
        if (!KnownAtom(atom + 4)) return 0;
        uint64_t length = be::U32(atom);
        if (length == 1) length = be::U64(atom + 8);  // 64-bit atom size follows the type
        return length < 8 ? 0 : length;
    });
}

}  // namespace

uint64_t CarveSizeMp4(CarveReader& reader, uint64_t position, const uint8_t* sector) {
    if (!carve::Bytes(sector + 4, "ftypMSNV", 8)) return kCarveBlockBytes;
    return WalkAtoms(reader, position);
}

uint64_t CarveSize3gp4(CarveReader& reader, uint64_t position, const uint8_t*) { return WalkAtoms(reader, position); }
