/*
 * Builds the tree that holds a deep scan's finds: the root's children are folders for one type
 * each, and a folder's children are its finds. Both lists grow at the front, so the newest entry
 * is the first child. NameCarveFolderRanges relies on that order and belongs after the last find,
 * once, because each run appends to the names.
 */
#include "base/ProcessServices.h"
#include "recovery/carve/DeepScan.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/RecoveryEngine.h"

namespace {

// Tested before the insert, so a folder at 500 still takes one more and ends with 501; the next
// find of that type opens a new folder.
constexpr uint32_t kFolderTakesWhileAtMost = 500;

// The old first child must get its back link before firstChild is overwritten, or it could no
// longer be reached from the parent.
void InsertFirstChild(CarveNode* parent, CarveNode* child) {
    child->parent = parent;
    child->previous = nullptr;
    child->next = parent->firstChild;
    if (parent->firstChild) parent->firstChild->previous = child;
    parent->firstChild = child;
}

}  // namespace

CarveNode* NewCarveFolder(int32_t code) {
    CarveNode* folder = NewOrDie<CarveNode>();
    folder->kind = kNodeFolder;
    folder->typeCode = code;
    if (const CarveTypeInfo* type = CarveTypeFor(code)) folder->name = type->folder;
    return folder;
}

CarveNode* NewCarvedFile(int32_t code, uint64_t byteOffset, uint32_t size, uint32_t number, const std::string& extension,
                         const std::string& name) {
    CarveNode* find = NewOrDie<CarveNode>();
    find->kind = kNodeFile;
    find->typeCode = code;
    find->byteOffset = byteOffset;
    find->size = size;
    find->number = number;
    find->numberCopy = number;
    find->extension = extension.substr(0, 5);
    find->name = name.substr(0, 255);
    return find;
}

int AddCarvedFile(CarveNode* recovered, int32_t code, uint64_t byteOffset, uint32_t size, uint32_t number,
                  const std::string& extension, const std::string& name) {
    // Full folders stay in the list and are passed over, so one type may have several folders.
    CarveNode* folder = recovered->firstChild;
    while (folder && !(folder->typeCode == code && folder->findCount <= kFolderTakesWhileAtMost)) folder = folder->next;
    if (!folder) {
        folder = NewCarveFolder(code);
        InsertFirstChild(recovered, folder);
    }
    InsertFirstChild(folder, NewCarvedFile(code, byteOffset, size, number, extension, name));
    ++folder->findCount;
    return 1;
}

bool NameCarveFolderRanges(CarveNode* recovered) {
    for (CarveNode* folder = recovered->firstChild; folder; folder = folder->next) {
        // Stopping here leaves the folders already passed with their ranges and the others
        // without.
        if (g_bStopRequested) return false;
        if (!folder->firstChild) continue;
        const CarveNode* last = folder->firstChild;
        while (last->next) last = last->next;
        // The newest find comes first: the last child holds the lowest number.
        folder->name += '(';
        // With finds 1 to 50, "recovered_jpg_files" becomes "recovered_jpg_files(1-50)".
        folder->name += std::to_string(static_cast<int32_t>(last->number));
        folder->name += '-';
        folder->name += std::to_string(static_cast<int32_t>(folder->firstChild->number));
        folder->name += ')';
    }
    return true;
}
