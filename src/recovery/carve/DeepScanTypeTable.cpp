// One row per carvable type: its names and its size finder.
#include "recovery/carve/DeepScanTypes.h"

#include <strings.h>

namespace {

// Adjacent string literals are joined by the compiler, so word and ext must be literals. The maya
// row gives the folder "recovered_maya_files", the prefix "recovered_maya_file(" and the suffix
// ").mb", so find 7 would be named "recovered_maya_file(7).mb".
#define CARVE_ROW(code, word, ext, finder, fixed) \
    {code, word, "recovered_" word "_files", "recovered_" word "_file(", ")." ext, finder, fixed}

// Rows must stand in code order without gaps, because CarveTypeFor takes the row at code - 1
// without checking its code field. A row with a null finder needs a fixed size other than 0, since
// the block loop drops finds of size 0.
const CarveTypeInfo kCarveTypes[kCarveTypeCount] = {
    CARVE_ROW(kCarveDoc, "doc", "doc", CarveSizeOle, 0),
    CARVE_ROW(kCarveXls, "xls", "xls", CarveSizeOle, 0),
    CARVE_ROW(kCarvePpt, "ppt", "ppt", CarveSizeOle, 0),
    CARVE_ROW(kCarveVsd, "vsd", "vsd", nullptr, 2048),
    CARVE_ROW(kCarveFlv, "flv", "flv", CarveSizeFlv, 0),
    CARVE_ROW(kCarveAni, "ani", "ani", CarveSizeRiff, 0),
    CARVE_ROW(kCarveMp4, "mp4", "mp4", CarveSizeMp4, 0),
    CARVE_ROW(kCarveZip, "zip", "zip", CarveSizeZip, 0),
    CARVE_ROW(kCarveRar, "rar", "rar", CarveSizeRar, 0),
    CARVE_ROW(kCarveCab, "cab", "cab", CarveSizeCab, 0),
    CARVE_ROW(kCarveMax, "max", "max", CarveSizeOle, 0),
    CARVE_ROW(kCarve3ds, "3ds", "3ds", CarveSize3ds, 0),
    CARVE_ROW(kCarveCdr, "cdr", "cdr", CarveSizeRiff, 0),
    CARVE_ROW(kCarveJpg, "jpg", "jpg", CarveSizeJpg, 0),
    CARVE_ROW(kCarveGif, "gif", "gif", CarveSizeGif, 0),
    CARVE_ROW(kCarveWmf, "wmf", "wmf", CarveSizeWmf, 0),
    CARVE_ROW(kCarveEmf, "emf", "emf", CarveSizeEmf, 0),
    CARVE_ROW(kCarvePng, "png", "png", CarveSizePng, 0),
    CARVE_ROW(kCarveBmp, "bmp", "bmp", CarveSizeBmp, 0),
    CARVE_ROW(kCarveCur, "cur", "cur", CarveSizeCur, 0),
    CARVE_ROW(kCarveIco, "ico", "ico", CarveSizeIco, 0),
    CARVE_ROW(kCarveJar, "jar", "jar", CarveSizeZip, 0),
    CARVE_ROW(kCarveWma, "wma", "wma", CarveSizeAsf, 0),
    CARVE_ROW(kCarveWmv, "wmv", "wmv", CarveSizeAsf, 0),
    CARVE_ROW(kCarveMp3, "mp3", "mp3", CarveSizeMp3, 0),
    CARVE_ROW(kCarveMov, "mov", "mov", CarveSizeMov, 0),
    CARVE_ROW(kCarveMid, "mid", "mid", CarveSizeMid, 0),
    CARVE_ROW(kCarveWav, "wav", "wav", CarveSizeWav, 0),
    CARVE_ROW(kCarveAvi, "avi", "avi", CarveSizeAvi, 0),
    CARVE_ROW(kCarvePst, "pst", "pst", CarveSizePst, 0),
    CARVE_ROW(kCarveMsi, "msi", "msi", CarveSizeOle, 0),
    CARVE_ROW(kCarveHtm, "htm", "htm", nullptr, 2048),
    CARVE_ROW(kCarve3gp4, "3gp4", "3gp4", CarveSize3gp4, 0),
    CARVE_ROW(kCarveHlp, "hlp", "hlp", CarveSizeHlp, 0),
    CARVE_ROW(kCarveChm, "chm", "chm", CarveSizeChm, 0),
    CARVE_ROW(kCarveSwf, "swf", "swf", CarveSizeSwf, 0),
    CARVE_ROW(kCarveTif, "tif", "tif", CarveSizeTif, 0),
    CARVE_ROW(kCarveDocx, "docx", "docx", CarveSizeZip, 0),
    CARVE_ROW(kCarveXlsx, "xlsx", "xlsx", CarveSizeZip, 0),
    CARVE_ROW(kCarvePptx, "pptx", "pptx", CarveSizeZip, 0),
    CARVE_ROW(kCarveMaya, "maya", "mb", CarveSizeMaya, 0),
};

#undef CARVE_ROW

}  // namespace

// Codes the classifier gives but nothing carves, such as 0, 60 or 100 to 103, yield null. The
// block loop tests for null before it reads flags[code], which keeps that index inside the 45
// flags.
const CarveTypeInfo* CarveTypeFor(int32_t code) {
    if (code < 1 || code > kCarveTypeCount) return nullptr;
    return &kCarveTypes[code - 1];
}

int CarveFolderTypeFromLabel(const char* label, int* code, std::string* prefix) {
    // "recovered_" (10), a three-letter word and "_files" (6) make 19, the whole folder name. A
    // four-letter word loses only its final "s", and doc and docx still differ at the 14th
    // character.
    constexpr size_t kCompared = 19;
    *code = 0;
    // Both outputs are reset before the label is looked at, so a null or unknown label leaves code
    // 0 and an empty prefix.
    prefix->clear();
    if (!label) return 0;
    for (const CarveTypeInfo& type : kCarveTypes) {
        // A label shorter than 19 characters cannot match, as its terminator is compared too.
        if (strncasecmp(label, type.folder, kCompared) != 0) continue;
        *code = type.code;
        *prefix = std::string(type.folder) + "(";
        return 0;
    }
    // The return value is 0 with or without a match; callers tell them apart by *code.
    return 0;
}
