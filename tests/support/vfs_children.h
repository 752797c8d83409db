// Appends result nodes under a folder in order, keeping the sibling links the tree and the list
// walk. The end of the folder's list is found once, so long folders build in linear time.
#pragma once

#include "recovery/RecoveryTypes.h"

namespace testsupport {

class VfsChildAppender {
public:
    explicit VfsChildAppender(VfsNode* folder) : folder_(folder), last_(folder->firstChild) {
        while (last_ && last_->next) last_ = last_->next;
    }
    VfsNode* Append(VfsNode* node) {
        node->parent = folder_;
        node->previous = last_;
        node->next = nullptr;
        (last_ ? last_->next : folder_->firstChild) = node;
        last_ = node;
        return node;
    }

private:
    VfsNode* folder_;
    VfsNode* last_;
};

}  // namespace testsupport
