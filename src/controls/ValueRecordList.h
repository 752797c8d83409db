// A singly linked list of named value records on the run-time heap: append to the process-wide
// list, deep copy, free, and a stable bottom-up merge sort by one of six keys that then drops
// adjacent duplicates.
#pragma once

#include <cstdint>

struct ValueRecord {
    char* name;
    uint64_t value1;
    uint64_t value2;  // sort keys 2 and 3; compared by the duplicate test
    uint64_t value3;  // sort keys 5 and 6
    uint64_t value4;  // sort key 4; compared by the duplicate test
    int empty;        // 1 when appended with an empty name and value 1 = 0
    int extra1;
    int extra2;
    int extra3;
    ValueRecord* next;
};

struct ValueRecordListState {
    ValueRecord* head = nullptr;
    ValueRecord* tail = nullptr;
    int count = 0;
};

extern ValueRecordListState g_valueRecords;

// The new record, or null (the list unchanged) when memory runs out. Values 2 and 3 are the
// caller's to fill.
ValueRecord* ValueRecordList_Append(const char* name, uint64_t value1);
// Null for an empty list; when memory runs out, the records copied so far.
ValueRecord* ValueRecordList_Copy(const ValueRecord* head);
// Frees every record; freeing the process-wide list also empties its head, tail and count.
void ValueRecordList_Free(ValueRecord* head);
// Keys: 1 name descending, 2/3 value 2 ascending/descending, 4 value 4 descending, 5/6 value 3
// ascending/descending. Passes run while the run length is below `count`. An empty list or a key
// outside 1 to 6 comes back unchanged. Sorting the process-wide list keeps its head, tail and count.
ValueRecord* ValueRecordList_Sort(ValueRecord* head, int count, int key);
