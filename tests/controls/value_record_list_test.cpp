// The value-record list: appending to the process-wide list, deep copies, the six sort keys with
// their stability, the duplicates the sort drops, and the process-wide list kept sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ValueRecordList.h"

namespace {

// One record to append. The rows in the sort tests give v3 a different number each, so that it
// serves as the record's identity.
struct Row {
    const char* name;
    uint64_t v1, v2, v3, v4;
};

class ValueRecords : public ::testing::Test {
protected:
    // The list is process-wide, so records left by one test would turn up in the next. Freeing its
    // head also resets head, tail and count.
    void TearDown() override { ValueRecordList_Free(g_valueRecords.head); }

    // Appending takes just the name and value 1; the other values are filled in through the
    // returned record.
    static void Fill(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            ValueRecord* record = ValueRecordList_Append(row.name, row.v1);
            record->value2 = row.v2;
            record->value3 = row.v3;
            record->value4 = row.v4;
        }
    }
    // Names in list order, with value 3 to tell equal names apart.
    static std::vector<std::string> Order(const ValueRecord* head) {
        std::vector<std::string> order;
        // Name "b" with value 3 = 1 becomes "b1", which makes whole orders easy to compare as
        // strings.
        for (; head; head = head->next) order.push_back(std::string(head->name) + std::to_string(head->value3));
        return order;
    }
};

TEST_F(ValueRecords, AppendCopyAndFree) {
    ValueRecord* first = ValueRecordList_Append("", 0);
    // An empty name alone does not make a record empty: value 1 is 5 here, so the flag stays 0.
    ValueRecord* second = ValueRecordList_Append("", 5);
    ValueRecord* third = ValueRecordList_Append("c", 0);
    EXPECT_EQ(g_valueRecords.head, first);
    EXPECT_EQ(g_valueRecords.tail, third);
    EXPECT_EQ(g_valueRecords.count, 3);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(third->next, nullptr);
    EXPECT_EQ(first->empty, 1) << "an empty name and value 1 = 0";
    EXPECT_EQ(second->empty, 0);
    EXPECT_EQ(third->empty, 0);
    EXPECT_EQ(second->value4, 0u);

    // Fields that appending does not set get distinct values, so that a copy which skipped them
    // would be noticed.
    third->value2 = 7;
    third->extra2 = 9;
    ValueRecord* copy = ValueRecordList_Copy(g_valueRecords.head);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Order(copy), Order(g_valueRecords.head));
    ASSERT_NE(copy->next->next, nullptr);
    EXPECT_NE(copy->next->next, third);
    EXPECT_NE(copy->next->next->name, third->name) << "names are copied, not shared";
    EXPECT_EQ(copy->next->next->value2, 7u);
    EXPECT_EQ(copy->next->next->extra2, 9);
    EXPECT_EQ(copy->next->next->next, nullptr);
    ValueRecordList_Free(copy);
    EXPECT_EQ(g_valueRecords.count, 3) << "freeing a copy leaves the process-wide list";

    EXPECT_EQ(ValueRecordList_Copy(nullptr), nullptr);

    ValueRecordList_Free(g_valueRecords.head);
    EXPECT_EQ(g_valueRecords.head, nullptr);
    EXPECT_EQ(g_valueRecords.tail, nullptr);
    EXPECT_EQ(g_valueRecords.count, 0);
    // Head and tail must both have been reset, or this append would link to a freed record.
    ValueRecordList_Append("after", 1);
    EXPECT_EQ(g_valueRecords.count, 1) << "a freed list starts anew";
}

TEST_F(ValueRecords, SortKeysAreStable) {
    // Value 3 tells the records apart and keeps them from being duplicates.
    const std::vector<Row> rows = {{"b", 0, 2, 1, 5}, {"a", 0, 1, 2, 9}, {"c", 0, 2, 3, 1}, {"a", 0, 3, 4, 5},
                                   {"b", 0, 1, 5, 9}};
    struct Case {
        int key;
        std::vector<std::string> order;
    };
    // Key 1 sorts by name descending, 2 and 3 by value 2 ascending and descending, 4 by value 4
    // descending, 5 and 6 by value 3 ascending and descending. Ties keep the order of entry: under
    // key 2, a2 and b5 both have value 2 = 1, and a2 was entered first.
    const Case cases[] = {
        {1, {"c3", "b1", "b5", "a2", "a4"}},
        {2, {"a2", "b5", "b1", "c3", "a4"}},
        {3, {"a4", "b1", "c3", "a2", "b5"}},
        {4, {"a2", "b5", "b1", "a4", "c3"}},
        {5, {"b1", "a2", "c3", "a4", "b5"}},
        {6, {"b5", "a4", "c3", "a2", "b1"}},
    };
    for (const Case& c : cases) {
        // The sort relinks the process-wide list itself, so each key starts from a freshly filled
        // list and the loop frees it at the end. Otherwise one key's order would be the next key's
        // input and hide a lost tie order.
        Fill(rows);
        ValueRecord* head = ValueRecordList_Sort(g_valueRecords.head, g_valueRecords.count, c.key);
        EXPECT_EQ(Order(head), c.order) << "key " << c.key;
        EXPECT_EQ(g_valueRecords.head, head);
        ASSERT_NE(g_valueRecords.tail, nullptr);
        EXPECT_EQ(g_valueRecords.tail->next, nullptr) << "the tail is the sorted list's last record";
        EXPECT_EQ(g_valueRecords.count, 5);
        ValueRecordList_Free(g_valueRecords.head);
    }
}

TEST_F(ValueRecords, SortDropsAdjacentDuplicates) {
    // Same name and values 1, 2 and 4: one survives, whatever value 3 says. A different value 1
    // or value 4 keeps a record.
    Fill({{"x", 1, 2, 10, 4}, {"y", 1, 2, 0, 4}, {"x", 1, 2, 11, 4}, {"x", 1, 2, 12, 4}, {"x", 2, 2, 13, 4},
          {"x", 1, 2, 14, 5}});
    // Name descending puts y first, then the x records in order of entry. x10, x11 and x12 lie
    // side by side and agree in name and values 1, 2 and 4, so x10 stays. x13 differs in value 1
    // and x14 in value 4, which takes the count from 6 to 4.
    ValueRecord* head = ValueRecordList_Sort(g_valueRecords.head, g_valueRecords.count, 1);
    EXPECT_EQ(Order(head), (std::vector<std::string>{"y0", "x10", "x13", "x14"}));
    EXPECT_EQ(g_valueRecords.count, 4);
    EXPECT_EQ(g_valueRecords.tail->value3, 14u);
    ValueRecordList_Append("z", 0);
    EXPECT_EQ(Order(g_valueRecords.head).back(), "z0") << "appending after a sort follows the new tail";
}

TEST_F(ValueRecords, CallerErrorsLeaveTheListAlone) {
    EXPECT_EQ(ValueRecordList_Sort(nullptr, 0, 1), nullptr);
    Fill({{"a", 0, 0, 1, 0}, {"b", 0, 0, 2, 0}});
    // These keys lie outside the valid range 1 to 6; the same head comes back and the order is
    // untouched.
    for (int key : {0, 7, -1}) {
        EXPECT_EQ(ValueRecordList_Sort(g_valueRecords.head, 2, key), g_valueRecords.head);
        EXPECT_EQ(Order(g_valueRecords.head), (std::vector<std::string>{"a1", "b2"})) << key;
    }
    // A large list in reverse: every pass of the merge sort is needed.
    ValueRecordList_Free(g_valueRecords.head);
    for (int i = 1000; i > 0; --i) {
        ValueRecord* record = ValueRecordList_Append("n", 0);
        // Value 2 runs along with value 3 because it takes part in the duplicate test. With equal
        // names and value 1, records that also shared value 2 would be dropped.
        record->value2 = record->value3 = uint64_t(i);
    }
    ValueRecord* head = ValueRecordList_Sort(g_valueRecords.head, g_valueRecords.count, 5);
    uint64_t expected = 1;
    for (; head; head = head->next) EXPECT_EQ(head->value3, expected++);
    // Starting at 1, the counter reaches 1001 after exactly 1000 records, so none was lost or
    // repeated.
    EXPECT_EQ(expected, 1001u);
}

}  // namespace
