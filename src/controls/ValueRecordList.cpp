/*
 * Builds, copies, frees and sorts linked lists of value records, where each record owns its name.
 * New records and copies come from NewRecord, and FreeRecord releases both blocks. Appending
 * touches the process-wide list only, whose head, tail and count must agree; the free and sort
 * functions take any list and recognise that one by its head pointer. Sorting relinks the records
 * in place and then frees neighbours that count as equal, so callers must continue with the
 * returned head.
 */
#include "controls/ValueRecordList.h"

#include <cstdlib>
#include <cstring>

ValueRecordListState g_valueRecords;

namespace {

// Copies all fields, then replaces the two pointers: the name by a duplicate and next by null. The
// result shares no memory with its source and can be freed on its own.
ValueRecord* NewRecord(const ValueRecord& from, const char* name) {
    auto* record = static_cast<ValueRecord*>(std::malloc(sizeof(ValueRecord)));
    if (!record) return nullptr;
    *record = from;
    record->name = strdup(name ? name : "");
    if (!record->name) {
        std::free(record);
        return nullptr;
    }
    record->next = nullptr;
    return record;
}

void FreeRecord(ValueRecord* record) {
    std::free(record->name);
    std::free(record);
}

// True when `right` must be taken before `left`; ties take the left run's record, so the sort is stable.
bool TakeRightFirst(const ValueRecord* left, const ValueRecord* right, int key) {
    switch (key) {
        case 1: return std::strcmp(right->name, left->name) > 0;
        case 2: return right->value2 < left->value2;
        case 3: return right->value2 > left->value2;
        case 4: return right->value4 > left->value4;
        case 5: return right->value3 < left->value3;
        default: return right->value3 > left->value3;
    }
}

// Cuts the first `length` records off `list`; returns the rest.
ValueRecord* Cut(ValueRecord* list, int length) {
    // Counting starts at 1 because `list` is already the first record of the run. With five
    // records and length 2 the loop stops on the second and the third is returned; a run that ends
    // early returns null.
    for (int i = 1; list && i < length; ++i) list = list->next;
    if (!list) return nullptr;
    ValueRecord* rest = list->next;
    list->next = nullptr;
    return rest;
}

// Merges two runs after `tail`; returns the merged run's last record.
ValueRecord* Merge(ValueRecord* left, ValueRecord* right, int key, ValueRecord* tail) {
    while (left && right) {
        // A reference to the run's own pointer, so advancing it below consumes the record from the
        // right run.
        ValueRecord*& taken = TakeRightFirst(left, right, key) ? right : left;
        tail->next = taken;
        tail = taken;
        taken = taken->next;
    }
    // At most one run still has records, and they are already linked in order. They are attached
    // whole, then walked to find the tail the next merge appends to.
    tail->next = left ? left : right;
    while (tail->next) tail = tail->next;
    return tail;
}

// value3, empty and the extra fields are not compared: of two neighbours that differ only there,
// the later one is dropped.
bool SameRecord(const ValueRecord* a, const ValueRecord* b) {
    return std::strcmp(a->name, b->name) == 0 && a->value2 == b->value2 && a->value1 == b->value1 &&
           a->value4 == b->value4;
}

}  // namespace

ValueRecord* ValueRecordList_Append(const char* name, uint64_t value1) {
    ValueRecord blank{};
    ValueRecord* record = NewRecord(blank, name);
    if (!record) return nullptr;
    record->value1 = value1;
    record->empty = record->name[0] == '\0' && value1 == 0 ? 1 : 0;
    if (g_valueRecords.tail)
        g_valueRecords.tail->next = record;
    else
        g_valueRecords.head = record;
    g_valueRecords.tail = record;
    ++g_valueRecords.count;
    return record;
}

ValueRecord* ValueRecordList_Copy(const ValueRecord* head) {
    ValueRecord start{};
    ValueRecord* tail = &start;
    for (const ValueRecord* from = head; from; from = from->next) {
        ValueRecord* copy = NewRecord(*from, from->name);
        // The records copied so far already end in null, so stopping here leaves a proper list.
        if (!copy) break;
        tail->next = copy;
        tail = copy;
    }
    return start.next;
}

void ValueRecordList_Free(ValueRecord* head) {
    // The process-wide list must not keep pointing at freed records.
    if (head && head == g_valueRecords.head) g_valueRecords = ValueRecordListState{};
    while (head) {
        ValueRecord* next = head->next;
        FreeRecord(head);
        head = next;
    }
}

// Merges runs of 1, 2, 4 and so on. With value3 of 3, 1, 2 and key 5, the first pass gives 1, 3
// and 2, and the second merges these into 1, 2, 3; k = 4 is no longer below the count of 3.
ValueRecord* ValueRecordList_Sort(ValueRecord* head, int count, int key) {
    if (!head || key < 1 || key > 6) return head;
    // Must be tested before the passes, since another record may become the head.
    const bool processWide = head == g_valueRecords.head;
    ValueRecord start{};
    start.next = head;
    for (int k = 1; k < count; k *= 2) {
        ValueRecord* rest = start.next;
        ValueRecord* tail = &start;
        while (rest) {
            ValueRecord* left = rest;
            ValueRecord* right = Cut(left, k);
            // When no right run is left, Cut passes the null on and the pass ends after this
            // merge.
            rest = Cut(right, k);
            tail = Merge(left, right, key, tail);
        }
    }
    head = start.next;

    int removed = 0;
    ValueRecord* last = head;
    for (ValueRecord* at = head; at; at = at->next) {
        // Stays on the same record until its neighbour differs, so three equal records in a row
        // shrink to one. Equal records that are not neighbours both remain.
        while (at->next && SameRecord(at, at->next)) {
            ValueRecord* duplicate = at->next;
            at->next = duplicate->next;
            FreeRecord(duplicate);
            ++removed;
        }
        last = at;
    }
    if (processWide) {
        g_valueRecords.head = head;
        g_valueRecords.tail = last;
        g_valueRecords.count -= removed;
    }
    return head;
}
