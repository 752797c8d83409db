// Table tests on byte-built records: update-sequence fix-ups, mapping pairs, the attribute walk, the
// attribute-list walk, LZNT1 sub-blocks, boot-sector rules and the engine's cancel points.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ntfs_records.h"

using namespace ntfstest;

namespace {

// Takes ints so that hex bytes, characters and plain numbers can stand in one list without
// narrowing errors; each value keeps its low 8 bits.
std::vector<uint8_t> ByteList(std::initializer_list<int> values) {
    std::vector<uint8_t> b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

}  // namespace

// ---- Fix-ups -------------------------------------------------------------------------------------

TEST(NtfsFixups, EveryStrideIsCheckedAndRestored) {
    // The sizes give records of 1, 2, 4 and 8 strides of 512 bytes, so both the single-stride case
    // and longer update sequence arrays are run.
    for (uint32_t size : {512u, 1024u, 2048u, 4096u}) {
        RecordBuilder rb(size);
        auto& b = rb.bytes();
        // Each stride end gets its own value, 0x1100, 0x1101 and so on, so words put back in the
        // wrong order would show in the comparison with `plain`.
        for (size_t k = 0; k < size / 512; ++k) Put16(b, (k + 1) * 512 - 2, static_cast<uint16_t>(0x1100 + k));
        auto plain = b;
        rb.Protect(0x0042);
        // The fix-up works in place, so the protected form is kept here for the torn cases below,
        // which each start from a fresh copy of it.
        auto stored = b;
        ASSERT_EQ(ntfs_fixup_after_read(b.data(), size), 0) << size;
        // The word at offset 20 is the offset of the first attribute. The comparison starts there
        // because `plain` was taken before Protect filled in the update sequence in the header.
        size_t first = le::U16(b.data() + 20);
        EXPECT_TRUE(std::equal(b.begin() + first, b.end(), plain.begin() + first)) << size;

        // A torn stride anywhere: "BAAD", -24, stride ends kept as read.
        for (size_t torn = 0; torn < size / 512; ++torn) {
            auto copy = stored;
            // 0x0043 differs from the update sequence number 0x0042, which is what a sector left
            // over from another write looks like.
            Put16(copy, (torn + 1) * 512 - 2, 0x0043);
            ntfs_error_code = 0;
            EXPECT_EQ(ntfs_fixup_after_read(copy.data(), size), -1);
            EXPECT_EQ(ntfs_error_code, NTFS_EIO);
            EXPECT_EQ(std::memcmp(copy.data(), "BAAD", 4), 0);
            // Strides ahead of the torn one must still end in 0x0042 as well. That holds only if
            // all stride ends are compared before the first is restored; a single
            // check-and-restore pass would leave a half-converted record.
            for (size_t k = 0; k < size / 512; ++k)
                EXPECT_EQ(le::U16(copy.data() + (k + 1) * 512 - 2), k == torn ? 0x0043 : 0x0042);
        }
    }
}

// A 1,024-byte record has two strides, so its array needs three words: the number and one saved
// word per stride. Counts of 2, 4 and 0 therefore disagree with the size, and an array of three
// words at 1020 would end at 1026. These are refused with NTFS_EINVAL, apart from the NTFS_EIO of
// a torn stride.
TEST(NtfsFixups, InconsistentHeaderIsRefusedUntouched) {
    struct Case {
        const char* what;
        uint16_t usaOffset, usaCount;
        uint32_t size;
    };
    const Case cases[] = {
        {"count one short", 0x30, 2, 1024}, {"count one long", 0x30, 4, 1024},  {"odd offset", 0x31, 3, 1024},
        {"array past end", 1020, 3, 1024}, {"size not a multiple of 512", 0x30, 3, 1000}, {"zero count", 0x30, 0, 1024},
    };
    for (const Case& c : cases) {
        RecordBuilder rb(1024);
        // The record is valid until its offset and count are overwritten below, so the refusal can
        // come only from the header fields or the size passed in.
        rb.Protect(7);
        auto& b = rb.bytes();
        Put16(b, 4, c.usaOffset);
        Put16(b, 6, c.usaCount);
        // Snapshot for the last check: a refusal for a bad header must not write "BAAD" or restore
        // any stride.
        auto before = b;
        ntfs_error_code = 0;
        EXPECT_EQ(ntfs_fixup_after_read(b.data(), c.size), -1) << c.what;
        EXPECT_EQ(ntfs_error_code, NTFS_EINVAL) << c.what;
        EXPECT_TRUE(b == before) << c.what;
    }
}

// ---- Mapping pairs -------------------------------------------------------------------------------

namespace {

struct PairsCase {
    const char* what;
    std::vector<uint8_t> pairs;
    // Both VCNs are inclusive, so 0x18 clusters from VCN 0 have a highest VCN of 0x17. The
    // allocation is in clusters and becomes bytes when the attribute is built.
    int64_t lowest, highest, allocatedClusters;
    // The last element expected is the terminator of length 0, whose LCN tells whether the
    // attribute ends there (LCN_ENOENT) or more of it may follow (LCN_NOT_MAPPED).
    std::vector<RunlistElement> expect;  // empty: refused
    int32_t error;
};

}  // namespace

// The refused rows each break one rule: no length bytes, a length of zero or below, an LCN of -2,
// a field of nine bytes, or runs reaching VCN 15 while the header says the highest is 4. The
// accepted rows also cover the gaps the decoder fills in: a fragment starting at VCN 0x100 gets an
// unmapped stretch before it, and 4 mapped clusters out of 10 allocated get an unmapped stretch of
// 6 behind them.
TEST(NtfsRunlists, MappingPairsTable) {
    // In a run header the low four bits count the length bytes and the high four the offset bytes,
    // both fields little-endian and signed. 0x21 0x18 0x34 0x56 is thus 0x18 clusters at LCN
    // 0x5634. Offsets are relative to the run before: after a run at 0x40, the offset 0xF0 is -16
    // and gives 0x30. A header without offset bytes, such as 0x01, is a hole, and a zero header
    // ends the list.
    const PairsCase cases[] = {
        {"one run", ByteList({0x21, 0x18, 0x34, 0x56, 0x00}), 0, 0x17, 0x18,
         {{0, 0x5634, 0x18}, {0x18, LCN_ENOENT, 0}}, 0},
        {"negative offset", ByteList({0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00}), 0, 0x17, 0x18,
         {{0, 0x40, 0x10}, {0x10, 0x30, 0x08}, {0x18, LCN_ENOENT, 0}}, 0},
        {"hole", ByteList({0x11, 0x04, 0x20, 0x01, 0x04, 0x00}), 0, 7, 8,
         {{0, 0x20, 4}, {4, LCN_SPARSE_HOLE, 4}, {8, LCN_ENOENT, 0}}, 0},
        {"8-byte fields", ByteList({0x88, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}), 0, 1, 2,
         {{0, int64_t{1} << 56, 2}, {2, LCN_ENOENT, 0}}, 0},
        {"3-byte length, 4-byte offset", ByteList({0x43, 0x00, 0x00, 0x01, 0x78, 0x56, 0x34, 0x02, 0x00}), 0, 0xFFFF,
         0x10000, {{0, 0x02345678, 0x10000}, {0x10000, LCN_ENOENT, 0}}, 0},
        {"extent fragment", ByteList({0x11, 0x10, 0x40, 0x00}), 0x100, 0x10F, 0,
         {{0, LCN_NOT_MAPPED, 0x100}, {0x100, 0x40, 0x10}, {0x110, LCN_NOT_MAPPED, 0}}, 0},
        {"allocation beyond the pairs", ByteList({0x11, 0x04, 0x20, 0x00}), 0, 3, 10,
         {{0, 0x20, 4}, {4, LCN_NOT_MAPPED, 6}, {10, LCN_ENOENT, 0}}, 0},
        {"no length bytes", ByteList({0x30, 0x01, 0x02, 0x03, 0x00}), 0, 0, 1, {}, NTFS_EIO},
        {"zero-length run", ByteList({0x11, 0x00, 0x10, 0x00}), 0, 0, 1, {}, NTFS_EIO},
        {"negative length", ByteList({0x11, 0xFF, 0x10, 0x00}), 0, 0, 1, {}, NTFS_EIO},
        {"LCN below -1", ByteList({0x11, 0x01, 0xFE, 0x00}), 0, 0, 1, {}, NTFS_EIO},
        {"9-byte field", ByteList({0x19, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}), 0, 0, 1, {}, NTFS_EIO},
        {"highest VCN short of the runs", ByteList({0x11, 0x10, 0x40, 0x00}), 0, 4, 0x10, {}, NTFS_EIO},
    };
    FakeVolume fv;
    for (const PairsCase& c : cases) {
        RecordBuilder rb;
        size_t at = rb.NonResident(AT_DATA, c.lowest, c.highest, c.pairs, c.allocatedClusters * 4096,
                                   c.allocatedClusters * 4096, c.allocatedClusters * 4096);
        ntfs_error_code = 0;
        // The limit passed is the room left in the record, not the attribute's own length, so the
        // decoder has to take its bounds from the attribute header too. The null last argument
        // means there is no earlier runlist to merge into.
        RunlistElement* rl = ntfs_decompress_mapping_pairs(&fv.vol, rb.bytes().data() + at,
                                                           static_cast<uint32_t>(1024 - at), nullptr);
        if (c.expect.empty()) {
            EXPECT_EQ(rl, nullptr) << c.what;
            EXPECT_EQ(ntfs_error_code, c.error) << c.what;
            // The checks above do not stop the test, so a runlist returned by mistake is released
            // here before the next row.
            ntfs_free(rl);
            continue;
        }
        ASSERT_NE(rl, nullptr) << c.what << " error " << ntfs_error_code;
        // The count includes the terminator: a single run gives 2. It has to match before the loop
        // indexes `rl` by the expected size.
        ASSERT_EQ(ntfs_runlist_count(rl), static_cast<int>(c.expect.size())) << c.what;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(rl[i].vcn, c.expect[i].vcn) << c.what << " element " << i;
            EXPECT_EQ(rl[i].lcn, c.expect[i].lcn) << c.what << " element " << i;
            EXPECT_EQ(rl[i].length, c.expect[i].length) << c.what << " element " << i;
        }
        ntfs_free(rl);
    }
}

TEST(NtfsRunlists, PairsThatRunOffTheRecordAreRefused) {
    FakeVolume fv;
    RecordBuilder rb;
    // The attribute is built well-formed first, so that its header and length are sound and only
    // the pairs area is spoiled afterwards.
    size_t at = rb.NonResident(AT_DATA, 0, 0, ByteList({0x11, 0x04, 0x20, 0x00}), 4 * 4096, 4 * 4096, 4 * 4096);
    auto& b = rb.bytes();
    // The attribute's length is the 32-bit word at offset 4 of its header. It serves both as the
    // end of the fill and as the limit given to the decoder.
    uint32_t length = le::U32(b.data() + at + 4);
    // Fill the rest of the attribute with run headers and no terminator: the decoder must stop at its end.
    for (size_t i = at + 0x40; i < at + length; ++i) b[i] = 0x11;
    EXPECT_EQ(ntfs_decompress_mapping_pairs(&fv.vol, b.data() + at, length, nullptr), nullptr);
    EXPECT_EQ(ntfs_error_code, NTFS_EIO);
    // A mapping-pairs offset beyond the attribute.
    Put16(b, at + 0x20, static_cast<uint16_t>(length + 8));
    EXPECT_EQ(ntfs_decompress_mapping_pairs(&fv.vol, b.data() + at, length, nullptr), nullptr);
    EXPECT_EQ(ntfs_error_code, NTFS_EIO);
}

// A damaged allocated size at the top of the 64-bit range rounds up to whole clusters without
// overflowing: the runlist ends in an unmapped stretch as far as that size.
TEST(NtfsRunlists, AllocatedSizeAtTheTopOfTheRange) {
    FakeVolume fv;
    RecordBuilder rb;
    // Four clusters are mapped and the data size agrees with them; only the allocated size, the
    // first of the three, is damaged.
    size_t at = rb.NonResident(AT_DATA, 0, 3, ByteList({0x11, 0x04, 0x20, 0x00}), INT64_MAX, 4 * 4096, 4 * 4096);
    RunlistElement* rl =
        ntfs_decompress_mapping_pairs(&fv.vol, rb.bytes().data() + at, static_cast<uint32_t>(1024 - at), nullptr);
    ASSERT_NE(rl, nullptr) << "error " << ntfs_error_code;
    const int64_t clusters = int64_t{1} << 51;  // INT64_MAX bytes in 4,096-byte clusters, rounded up
    // The three elements are the run of 4 clusters, the unmapped stretch from VCN 4, and the
    // terminator at 2^51. Adding 4,095 to INT64_MAX before dividing would overflow, so the
    // rounding has to be done another way.
    ASSERT_EQ(ntfs_runlist_count(rl), 3);
    EXPECT_EQ(rl[0].lcn, 0x20);
    EXPECT_EQ(rl[1].vcn, 4);
    EXPECT_EQ(rl[1].lcn, LCN_NOT_MAPPED);
    EXPECT_EQ(rl[1].length, clusters - 4);
    EXPECT_EQ(rl[2].vcn, clusters);
    EXPECT_EQ(rl[2].lcn, LCN_ENOENT);
    ntfs_free(rl);
}

TEST(NtfsRunlists, VcnLookupAndFragmentMerge) {
    FakeVolume fv;
    RecordBuilder rb;
    // The first fragment carries the sizes of the whole attribute, 20 clusters, but maps only VCN
    // 0 to 9. VCN 10 to 19 are therefore known to exist without a location yet.
    size_t first = rb.NonResident(AT_DATA, 0, 9, ByteList({0x11, 0x0A, 0x40, 0x00}), 20 * 4096, 20 * 4096, 20 * 4096);
    // A fragment that does not start at VCN 0 leaves the sizes at zero, as they belong to the
    // first fragment.
    size_t second = rb.NonResident(AT_DATA, 10, 19, ByteList({0x11, 0x0A, 0x70, 0x00}), 0, 0, 0);
    auto* b = rb.bytes().data();
    RunlistElement* rl = ntfs_decompress_mapping_pairs(&fv.vol, b + first, static_cast<uint32_t>(1024 - first), nullptr);
    ASSERT_NE(rl, nullptr);
    // The run starts at LCN 0x40, so VCN 3 is 0x43. The next three lookups tell apart the ways of
    // having no cluster: not mapped yet, past the end, and a negative VCN.
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, 3), 0x43);
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, 12), LCN_NOT_MAPPED);
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, 20), LCN_ENOENT);
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, -1), LCN_INVALID);
    // Passing the earlier runlist merges the new fragment into it. The returned pointer replaces
    // the old one, which must not be used or freed separately after a success.
    rl = ntfs_decompress_mapping_pairs(&fv.vol, b + second, static_cast<uint32_t>(1024 - second), rl);
    ASSERT_NE(rl, nullptr);
    // VCN 12 is the third cluster of the run at 0x70, and 19 its last. VCN 20 must still read as
    // the end, so the merge may not lose the terminator.
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, 12), 0x72);
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, 19), 0x79);
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, 20), LCN_ENOENT);
    // The same fragment again overlaps what is mapped: refused, and the runlist stays usable.
    RunlistElement* again =
        ntfs_decompress_mapping_pairs(&fv.vol, b + second, static_cast<uint32_t>(1024 - second), rl);
    // On failure the caller still owns `rl`. That is why the result went into a separate variable:
    // assigning it to `rl` would lose the runlist that is looked up and freed below.
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(ntfs_error_code, NTFS_ERANGE);
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(rl, 12), 0x72);
    ntfs_free(rl);
}

// ---- The attribute walk of one record ------------------------------------------------------------

TEST(NtfsAttrFind, LookupsByTypeNameAndValue) {
    FakeVolume fv;
    RecordBuilder rb;
    rb.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0));
    rb.Resident(AT_FILE_NAME, std::vector<uint8_t>(70, 1));
    rb.Resident(AT_DATA, ByteList({1, 2, 3}), u"Stream");
    FakeInode fi(fv, rb.bytes());
    NtfsSearchContext* ctx = ntfs_new_search_ctx(&fi.ni, nullptr);
    ASSERT_NE(ctx, nullptr);
    // Only a named $DATA: the unnamed one is not there.
    EXPECT_EQ(ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, 0, nullptr, 0, ctx, 0), -1);
    // NTFS_ENOENT marks a plain absence; a damaged record gives NTFS_EIO. Callers depend on the
    // difference.
    EXPECT_EQ(ntfs_error_code, NTFS_ENOENT);
    const uint16_t upper[] = {'S', 'T', 'R', 'E', 'A', 'M', 0};
    // A lookup goes on from where the context stands, and the failed one has walked to the end.
    // Without starting over, the next search would miss the attribute even with the right name.
    ntfs_reinit_search_ctx(ctx);
    EXPECT_EQ(ntfs_lookup_attr(AT_DATA, upper, 6, 0, 0, nullptr, 0, ctx, 0), -1);  // exact case
    ntfs_reinit_search_ctx(ctx);
    EXPECT_EQ(ntfs_lookup_attr(AT_DATA, upper, 6, 1, 0, nullptr, 0, ctx, 0), 0);  // through the upcase table
    ntfs_reinit_search_ctx(ctx);
    auto value = ByteList({1, 2, 3});
    const uint16_t exact[] = {'S', 't', 'r', 'e', 'a', 'm', 0};
    // Goes to the single-record search directly and adds a value to match: the type, the exact
    // name and the three value bytes must all agree.
    EXPECT_EQ(ntfs_attr_find(AT_DATA, exact, 6, 0, value.data(), 3, ctx), 0);
    ntfs_free(ctx);
}

// The walk steps from one attribute to the next by the length in the header. A length of 0 would
// keep it on the same attribute for ever, 2048 would lead out of the 1,024-byte record, and 0x61
// would leave the 8-byte alignment.
TEST(NtfsAttrFind, DamagedAttributeHeadersAreCorruptNotLoops) {
    struct Case {
        const char* what;
        uint32_t length;
    };
    const Case cases[] = {{"length 0", 0}, {"length past the record", 2048}, {"length not a multiple of 8", 0x61},
                          {"length shorter than a header", 8}};
    FakeVolume fv;
    for (const Case& c : cases) {
        RecordBuilder rb;
        // The damage goes into the attribute ahead of the $DATA that is looked for, so the walk
        // has to step over the bad length to reach its target.
        size_t at = rb.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0));
        rb.Resident(AT_DATA, ByteList({1}));
        Put32(rb.bytes(), at + 4, c.length);
        FakeInode fi(fv, rb.bytes());
        NtfsSearchContext* ctx = ntfs_new_search_ctx(&fi.ni, nullptr);
        // Emptied for each case, so that the message found below was logged by this lookup and not
        // by an earlier one.
        g_strEngineLog.Empty();
        EXPECT_EQ(ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, 0, nullptr, 0, ctx, 0), -1) << c.what;
        EXPECT_EQ(ntfs_error_code, NTFS_EIO) << c.what;
        EXPECT_NE(g_strEngineLog.Get().find("ntfs attr find : File is corrupt."), std::string::npos) << c.what;
        ntfs_free(ctx);
    }
    // A name that runs past its attribute, and a first attribute past the record.
    RecordBuilder named;
    size_t at = named.Resident(AT_DATA, ByteList({1}), u"ab");
    // Byte 9 of the header is the name length in 16-bit units. 200 units are 400 bytes, far beyond
    // this small attribute. The lookup passes no name, yet the bounds must be checked all the
    // same.
    named.bytes()[at + 9] = 200;
    FakeInode fn(fv, named.bytes());
    NtfsSearchContext* ctx = ntfs_new_search_ctx(&fn.ni, nullptr);
    EXPECT_EQ(ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, 0, nullptr, 0, ctx, 0), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EIO);
    ntfs_free(ctx);
    RecordBuilder far;
    // The first attribute would start at 1022, leaving 2 bytes of the record, too few even for the
    // 4-byte type.
    Put16(far.bytes(), 20, 1022);
    FakeInode ff(fv, far.bytes());
    ctx = ntfs_new_search_ctx(&ff.ni, nullptr);
    EXPECT_EQ(ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, 0, nullptr, 0, ctx, 0), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EIO);
    ntfs_free(ctx);
}

// ---- The attribute-list walk ---------------------------------------------------------------------

namespace {

// A base record 40 holding two $DATA fragments (instances 5 and 6) that an attribute list describes.
struct ListedInode {
    FakeVolume fv;
    RecordBuilder rb;
    std::vector<uint8_t> list;
    // Built from `rb`, so `rb` has to stay declared before it. The inode keeps using the record
    // and list owned by this struct, which must therefore outlive any context opened on it.
    FakeInode fi{fv, rb.bytes()};
    // A second lowest VCN of 10 continues the first fragment; 0 makes a list that turns back on
    // itself. A `firstEntryLength` other than -1 is stored as the length of the first $DATA entry,
    // to damage it.
    ListedInode(int64_t secondLowest, int firstEntryLength = -1) {
        rb.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0), u"", 0);
        rb.NonResident(AT_DATA, 0, 9, ByteList({0x11, 0x0A, 0x40, 0x00}), 20 * 4096, 20 * 4096, 20 * 4096, u"", 0, 0, 5);
        rb.NonResident(AT_DATA, secondLowest, secondLowest + 9, ByteList({0x11, 0x0A, 0x70, 0x00}), 0, 0, 0, u"", 0, 0, 6);
        // A file reference holds the sequence number in its top 16 bits and the record number
        // below: sequence 1, record 40. All entries point to the base record itself, so no extent
        // record has to be loaded.
        uint64_t self = (uint64_t{1} << 48) | 40;
        for (const auto& e : {ListEntry(AT_STANDARD_INFORMATION, 0, self, 0),
                              ListEntry(AT_DATA, 0, self, 5, u"", firstEntryLength),
                              ListEntry(AT_DATA, secondLowest, self, 6)})
            list.insert(list.end(), e.begin(), e.end());
        fi.ni.state |= NI_ATTR_LIST;
        // Set only after the list is complete, since growing the vector could move its bytes and
        // leave this pointer dangling.
        fi.ni.attrList = list.data();
        fi.ni.attrListSize = static_cast<uint32_t>(list.size());
    }
};

// Sets the attribute up without opening it, so no fragment is mapped beforehand and the tests can
// watch them being fetched on demand. The runlist that grows in the result belongs to the caller,
// who frees it.
NtfsAttr OpenDataByHand(NtfsInode* ni) {
    NtfsAttr na{};
    ntfs_attr_setup(&na, ni, AT_DATA, NTFS_EMPTY_NAME, 0);
    ntfs_attr_set_sizes(&na, true, false, false, false, 20 * 4096, 20 * 4096, 20 * 4096, 0, 0);
    return na;
}

}  // namespace

TEST(NtfsAttrList, FragmentsAreFoundByLowestVcn) {
    ListedInode li(10);
    NtfsAttr na = OpenDataByHand(&li.fi.ni);
    // Asking for VCN 15 first makes the walk pass over the fragment at VCN 0 and map the one at
    // 10. Its run starts at LCN 0x70, so the cluster is 0x70 + 5 = 0x75.
    RunlistElement* run = ntfs_find_run_for_vcn(&na, 15, 0);
    ASSERT_NE(run, nullptr) << ntfs_error_code;
    EXPECT_EQ(run->lcn + (15 - run->vcn), 0x75);
    // The earlier fragment is now filled in behind the later one: 0x40 + 2 = 0x42.
    run = ntfs_find_run_for_vcn(&na, 2, 0);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->lcn + (2 - run->vcn), 0x42);
    // The attribute has 20 clusters, VCN 0 to 19, so 20 is the first one past its end.
    EXPECT_EQ(ntfs_find_run_for_vcn(&na, 20, 0), nullptr);
    EXPECT_EQ(ntfs_error_code, NTFS_ENOENT);
    ntfs_free(na.runlist);
}

TEST(NtfsAttrList, ListThatPointsBackEndsWithAnError) {
    // The second fragment claims VCN 0 again: following the list would go round for ever.
    ListedInode li(0);
    NtfsAttr na = OpenDataByHand(&li.fi.ni);
    // With the first fragment mapped, VCN 15 lies within the allocated size but in no fragment the
    // list can offer. The search must notice that it makes no progress.
    ASSERT_EQ(ntfs_map_runlist_part(&na, 0, 0), 0);
    EXPECT_EQ(ntfs_find_run_for_vcn(&na, 15, 0), nullptr);
    EXPECT_NE(ntfs_error_code, 0);
    ntfs_free(na.runlist);
}

TEST(NtfsAttrList, EntryOfLengthZeroIsCorrupt) {
    // 0 would never advance, 8 is too short to reach the instance field at offset 24, and 4000
    // runs past a list of three 32-byte entries.
    for (int length : {0, 8, 4000}) {
        ListedInode li(10, length);
        NtfsSearchContext* ctx = ntfs_new_search_ctx(&li.fi.ni, nullptr);
        EXPECT_EQ(ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, 0, nullptr, 0, ctx, 0), -1) << length;
        EXPECT_EQ(ntfs_error_code, NTFS_EIO) << length;
        EXPECT_EQ(ctx->record, li.fi.ni.record);  // the context is back on the base record
        ntfs_free(ctx);
    }
}

TEST(NtfsAttrList, EntryNamingAnAbsentInstanceIsNotFound) {
    ListedInode li(10);
    // Offset 32 skips the $STANDARD_INFORMATION entry, and 24 is the instance field within the
    // next one. The inode points at these same bytes, so the change takes effect without setting
    // it up again.
    Put16(li.list, 32 + 24, 9);  // the first $DATA entry names instance 9, which the record lacks
    NtfsSearchContext* ctx = ntfs_new_search_ctx(&li.fi.ni, nullptr);
    // The entry is used up without a match; the walk goes on to the next $DATA entry.
    ASSERT_EQ(ntfs_lookup_attr(AT_DATA, nullptr, 0, 0, 0, nullptr, 0, ctx, 0), 0);
    // Offset 14 of an attribute header holds its instance number; 6 is the second fragment.
    EXPECT_EQ(le::U16(ctx->attr + 14), 6);
    ntfs_free(ctx);
}

namespace {

// Base record 40 ($STANDARD_INFORMATION, $ATTRIBUTE_LIST, $FILE_NAME) with extent record 41 ($DATA)
// attached, and an attribute list of the given entries, each (type, record, instance).
struct ExtentedInode {
    FakeVolume fv;
    RecordBuilder base, extent;
    std::vector<uint8_t> list;
    // Each inode is built on its own record and given its number, 40 or 41, which Enumerate prints
    // after the "@".
    FakeInode baseInode{fv, base.bytes(), 40}, extentInode{fv, extent.bytes(), 41};
    NtfsInode* extents[4] = {&extentInode.ni};

    explicit ExtentedInode(std::initializer_list<std::array<uint32_t, 3>> entries) {
        for (const auto& [type, record, instance] : entries) {
            const auto e = ListEntry(type, 0, (uint64_t{1} << 48) | record, static_cast<uint16_t>(instance));
            list.insert(list.end(), e.begin(), e.end());
        }
        base.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0), u"", 0);
        // The list is also stored as an attribute in the base record, because the enumeration is
        // expected to answer it although no entry names it.
        base.Resident(AT_ATTRIBUTE_LIST, list, u"", 1);
        base.Resident(AT_FILE_NAME, std::vector<uint8_t>(70, 1), u"", 2);
        // Instance numbers count within one record, so instance 0 here does not clash with
        // instance 0 in the base record.
        extent.Resident(AT_DATA, ByteList({1, 2, 3}), u"", 0);
        baseInode.ni.state |= NI_ATTR_LIST;
        baseInode.ni.attrList = list.data();
        baseInode.ni.attrListSize = static_cast<uint32_t>(list.size());
        baseInode.ni.extentCount = 1;
        baseInode.ni.extents = extents;
        // A count of -1 marks an extent inode, whose `baseInode` leads back to the base; a base
        // inode holds the number of its extents instead.
        extentInode.ni.extentCount = -1;
        extentInode.ni.baseInode = &baseInode.ni;
    }

    // "type@record" of each attribute an enumeration from the start answers, at most `limit`.
    std::vector<std::string> Enumerate(size_t limit = 32) {
        std::vector<std::string> answers;
        NtfsSearchContext* ctx = ntfs_new_search_ctx(&baseInode.ni, nullptr);
        // Type 0 asks for the next attribute of whatever type. The limit is tested first and turns
        // a walk that never ends into a wrong answer instead of a hanging test. Shifting the type
        // right by 4 shortens 0x10 to 1 and 0x80 to 8.
        while (answers.size() < limit && ntfs_lookup_attr(0, nullptr, 0, 0, 0, nullptr, 0, ctx, 0) == 0)
            answers.push_back(std::to_string(le::U32(ctx->attr) >> 4) + "@" + std::to_string(ctx->inode->recordNumber));
        // An ended walk stays ended, on the base record's end marker.
        if (answers.size() < limit) {
            EXPECT_EQ(ntfs_error_code, NTFS_ENOENT);
            EXPECT_EQ(ctx->record, base.bytes().data());
            EXPECT_EQ(le::U32(ctx->attr), AT_END);
            EXPECT_EQ(ntfs_lookup_attr(0, nullptr, 0, 0, 0, nullptr, 0, ctx, 0), -1);
        }
        ntfs_free(ctx);
        return answers;
    }
};

}  // namespace

// An enumeration answers every attribute once, the list's own record in its place by type, and ends;
// a list out of type order (going back from $FILE_NAME to $STANDARD_INFORMATION) still ends.
TEST(NtfsAttrList, EnumerationAnswersEachAttributeOnceAndEnds) {
    constexpr uint32_t SI = AT_STANDARD_INFORMATION, FN = AT_FILE_NAME, DATA = AT_DATA;
    struct Case {
        const char* name;
        std::initializer_list<std::array<uint32_t, 3>> entries;
        std::vector<std::string> answers;  // type / 16 @ record
    };
    // "2@40" is the attribute list itself, answered when the walk passes its type 0x20: between
    // types 0x10 and 0x30, or first when nothing lies below it. The list that goes back passes
    // that point twice, so it answers the list twice and stops after six.
    const Case cases[] = {
        {"Sorted", {{SI, 40, 0}, {FN, 40, 2}, {DATA, 41, 0}}, {"1@40", "2@40", "3@40", "8@41"}},
        {"NothingBelowTheList", {{FN, 40, 2}, {DATA, 41, 0}}, {"2@40", "3@40", "8@41"}},
        {"GoingBack", {{SI, 40, 0}, {FN, 40, 2}, {SI, 40, 0}, {FN, 40, 2}},
         {"1@40", "2@40", "3@40", "1@40", "2@40", "3@40"}},
    };
    for (const Case& c : cases) {
        ExtentedInode inode(c.entries);
        EXPECT_EQ(inode.Enumerate(), c.answers) << c.name;
    }
}

// ---- Reads that need no disk ---------------------------------------------------------------------

TEST(NtfsReads, ResidentValueHolesAndUninitialisedTail) {
    FakeVolume fv;
    RecordBuilder rb;
    rb.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0));
    rb.Resident(AT_DATA, ByteList({'h', 'e', 'l', 'l', 'o', ' ', 'n', 't', 'f', 's', '!', '!', '!'}));
    // The single run has no offset bytes and is a hole of 3 clusters. Of the 12,288 bytes of data,
    // only the first 10,240 count as initialised.
    rb.NonResident(AT_DATA, 0, 2, ByteList({0x01, 0x03, 0x00}), 3 * 4096, 12288, 10240, u"holes");
    FakeInode fi(fv, rb.bytes());
    NtfsAttr* na = ntfs_open_attr(&fi.ni, AT_DATA, nullptr, 0, 0);
    ASSERT_NE(na, nullptr);
    EXPECT_EQ(na->dataSize, 13);
    // A resident value takes up its length rounded up to 8 bytes: 13 becomes 16.
    EXPECT_EQ(na->allocatedSize, 16);
    char text[8] = {};
    // The request for 100 bytes is cut to the 13 - 6 = 7 that remain, which is also what keeps it
    // inside the 8-byte buffer. A read starting exactly at the end returns 0 and is no error.
    EXPECT_EQ(ntfs_read_attr(na, 6, 100, text, 0), 7);
    EXPECT_EQ(std::string(text, 7), "ntfs!!!");
    EXPECT_EQ(ntfs_read_attr(na, 13, 5, text, 0), 0);
    ntfs_close_attr(na);

    const uint16_t holes[] = {'h', 'o', 'l', 'e', 's', 0};
    na = ntfs_open_attr(&fi.ni, AT_DATA, holes, 5, 0);
    ASSERT_NE(na, nullptr);
    // The 0xEE filling proves that the zeros found afterwards were written by the read.
    std::vector<uint8_t> out(4096, 0xEE);
    // The range crosses the initialised size at 10,240: its first 2,048 bytes come from the hole,
    // the other 2,048 lie in the uninitialised tail. Both read as zeros and count towards the
    // result.
    EXPECT_EQ(ntfs_read_attr(na, 8192, 4096, out.data(), 0), 4096);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    ntfs_close_attr(na);
}

// ---- LZNT1 ---------------------------------------------------------------------------------------

TEST(NtfsLznt1, SubBlocksTable) {
    FakeVolume fv;
    std::vector<uint8_t> out(8192, 0xEE);
    // a, b, c and the token 0x2003 (distance 3, length 6): abcabcabc, the rest of the 4 KiB zero.
    auto data = ByteList({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20, 0x00, 0x00});
    // The low 12 bits of the header 0xB005 plus 3 give the sub-block's size, 8 bytes with the
    // header. Bit 3 of the tag 0x08 makes the fourth item a token. This early in the sub-block a
    // token has 4 bits of distance and 12 of length: 2 + 1 = 3 back, 3 + 3 = 6 bytes. The source
    // overlaps the output, so the copy must go byte by byte.
    ASSERT_EQ(ntfs_decompress_unit(out.data(), 4096, data.data(), static_cast<uint32_t>(data.size())), 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 9), "abcabcabc");
    EXPECT_EQ(out[9], 0);
    EXPECT_EQ(out[4095], 0);

    // A stored sub-block (header 0x3FFF) is copied as it is; one of another size overflows.
    std::vector<uint8_t> stored(2 + 4096, 'x');
    Put16(stored, 0, 0x3FFF);
    ASSERT_EQ(ntfs_decompress_unit(out.data(), 4096, stored.data(), static_cast<uint32_t>(stored.size())), 0);
    EXPECT_EQ(out[4095], 'x');
    // 0xFFE + 3 makes a sub-block of 4,097 bytes, which leaves 4,095 for the data instead of the
    // full 4,096.
    Put16(stored, 0, 0x3FFE);
    EXPECT_EQ(ntfs_decompress_unit(out.data(), 4096, stored.data(), static_cast<uint32_t>(stored.size())), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EOVERFLOW);

    // A file whose last sub-block holds one byte compresses it to four (header, tag, literal) with
    // nothing after them: that short tail still decodes.
    Put16(stored, 0, 0x3FFF);
    std::vector<uint8_t> withTail = stored;
    // 0xB001 announces 1 + 3 = 4 bytes. The input ends right behind them, without a zero header,
    // so the decoder must take the end of the data as the end of the unit.
    for (uint8_t b : ByteList({0x01, 0xB0, 0x00, 'z'})) withTail.push_back(b);
    // Clears what the earlier calls left, so the zero check behind the "z" really tests this call.
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(ntfs_decompress_unit(out.data(), 8192, withTail.data(), static_cast<uint32_t>(withTail.size())), 0);
    EXPECT_EQ(out[4095], 'x');
    EXPECT_EQ(out[4096], 'z');
    EXPECT_TRUE(std::all_of(out.begin() + 4097, out.end(), [](uint8_t b) { return b == 0; }));

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    // After one literal, the token 0x7000 reaches 8 bytes back where one exists, and 0x0FFF asks
    // for 4,098 bytes where 4,095 fit. The header 0xBFFF announces 4,098 bytes in an input of
    // four. In the first row the tag makes the very first item a token, with nothing yet to copy
    // from.
    const Case bad[] = {
        {"token before any output", ByteList({0x02, 0xB0, 0x01, 0x03, 0x20, 0x00, 0x00})},
        {"distance before the start", ByteList({0x03, 0xB0, 0x02, 'a', 0x00, 0x70, 0x00, 0x00})},
        {"sub-block past the data", ByteList({0xFF, 0xBF, 0x00, 'a'})},
        {"copy past 4 KiB", ByteList({0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F, 0x00, 0x00})},
    };
    for (const Case& c : bad) {
        ntfs_error_code = 0;
        EXPECT_EQ(ntfs_decompress_unit(out.data(), 4096, c.data.data(), static_cast<uint32_t>(c.data.size())), -1)
            << c.what;
        EXPECT_EQ(ntfs_error_code, NTFS_EOVERFLOW) << c.what;
    }
}

// ---- Boot sector rules ---------------------------------------------------------------------------

TEST(NtfsBootSector, ValidityTable) {
    // A small valid volume: 512-byte sectors, 8 to a cluster, 32,767 sectors, $MFT at cluster 4
    // and its mirror at 2047. The record byte 0xF6 is -10 as a signed value and stands for 2^10 =
    // 1,024 bytes. Each case alters a fresh copy, so a verdict depends on that one change.
    auto base = [] {
        std::vector<uint8_t> b(512, 0);
        std::memcpy(b.data() + 3, "NTFS    ", 8);
        Put16(b, 11, 512);
        b[13] = 8;
        Put64(b, 40, 32767);
        Put64(b, 48, 4);
        Put64(b, 56, 2047);
        b[64] = 0xF6;
        b[68] = 1;
        return b;
    };
    struct Case {
        const char* what;
        void (*change)(std::vector<uint8_t>&);
        int valid;
    };
    // 4,096 x 16 gives clusters of 64 KiB, still accepted, while x 32 gives 128 KiB and is
    // refused. The checksum field is zero in the rows accepted here, so zero passes without a sum;
    // a value that is set must match.
    const Case cases[] = {
        {"as made", [](std::vector<uint8_t>&) {}, 1},
        {"SFTN form", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 3, "    SFTN", 8); }, 1},
        {"4096 x 16", [](std::vector<uint8_t>& b) { Put16(b, 11, 4096); b[13] = 16; }, 1},
        {"4096 x 32", [](std::vector<uint8_t>& b) { Put16(b, 11, 4096); b[13] = 32; }, 0},
        {"record byte 0xE0", [](std::vector<uint8_t>& b) { b[64] = 0xE0; }, 0},
        {"record byte 3", [](std::vector<uint8_t>& b) { b[64] = 3; }, 0},
        {"sectors per cluster 3", [](std::vector<uint8_t>& b) { b[13] = 3; }, 0},
        {"FAT count set", [](std::vector<uint8_t>& b) { b[16] = 2; }, 0},
        {"bad checksum", [](std::vector<uint8_t>& b) { Put32(b, 80, 1); }, 0},
        {"bytes per sector 128", [](std::vector<uint8_t>& b) { Put16(b, 11, 128); }, 0},
    };
    for (const Case& c : cases) {
        auto b = base();
        c.change(b);
        EXPECT_EQ(ntfs_boot_sector_is_valid(b.data()), c.valid) << c.what;
    }
    auto good = base();
    uint32_t sum = 0;
    // The checksum is the 32-bit sum of the 20 little-endian words ahead of it, bytes 0 to 79,
    // wrapping on overflow.
    for (int i = 0; i < 80; i += 4) sum += le::U32(good.data() + i);
    Put32(good, 80, sum);
    EXPECT_EQ(ntfs_boot_sector_is_valid(good.data()), 1);

    FakeVolume fv;
    auto parsed = base();
    ASSERT_EQ(ntfs_parse_boot_sector(&fv.vol, parsed.data()), 0);
    EXPECT_EQ(fv.vol.mftRecordSize, 1024u);
    EXPECT_EQ(fv.vol.mirrorRecordCount, 4);
    // 32,767 sectors at 8 per cluster are 4,095 whole clusters; the 7 sectors left over are
    // dropped.
    EXPECT_EQ(fv.vol.clusterCount, 4095);
    Put16(parsed, 11, 4096);
    parsed[13] = 16;
    ASSERT_EQ(ntfs_parse_boot_sector(&fv.vol, parsed.data()), 0);
    // The mirror covers at least 4 records and at least one cluster: 65,536 / 1,024 = 64 here,
    // against 4,096 / 1,024 = 4 above.
    EXPECT_EQ(fv.vol.mirrorRecordCount, 64);
}

// ---- Cancel points -------------------------------------------------------------------------------

TEST(NtfsCancel, ReleasesAndLookupsAreNeverDropped) {
    FakeVolume fv;
    RecordBuilder rb;
    rb.Resident(AT_STANDARD_INFORMATION, std::vector<uint8_t>(48, 0));
    rb.Resident(AT_DATA, ByteList({1}));
    FakeInode fi(fv, rb.bytes());
    NtfsSearchContext* ctx = ntfs_new_search_ctx(&fi.ni, nullptr);
    ASSERT_NE(ctx, nullptr);

    // A release frees its block whatever the stop flag says (the leak checker would see it otherwise).
    g_bStopRequested = 1;
    ntfs_free(ntfs_malloc(64));
    // Neither the allocation nor the release may use up the request, or the cancel would be lost
    // before a real cancel point sees it.
    EXPECT_EQ(g_bStopRequested, 1);
    // A lookup under a pending cancel answers truthfully, never "found" without looking.
    EXPECT_EQ(ntfs_attr_find(AT_BITMAP, nullptr, 0, 0, nullptr, 0, ctx), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_ENOENT);
    // Opening is a cancel point: it refuses, consumes the request and clears the busy flag.
    g_bJobRunning = 1;
    EXPECT_EQ(ntfs_open_attr(&fi.ni, AT_DATA, nullptr, 0, 0), nullptr);
    EXPECT_EQ(g_bStopRequested, 0);
    EXPECT_EQ(g_bJobRunning, 0);
    // The refused call used up the request, so the same open now succeeds. One cancel stops one
    // operation.
    NtfsAttr* na = ntfs_open_attr(&fi.ni, AT_DATA, nullptr, 0, 0);
    ASSERT_NE(na, nullptr);
    // Closing under a pending cancel still releases everything.
    g_bStopRequested = 1;
    ntfs_close_attr(na);
    // Closing an inode frees both its record and the inode itself, so both must come from the
    // engine's allocator. The FakeInode above, whose record belongs to the RecordBuilder, could
    // not be closed this way.
    auto* record = static_cast<uint8_t*>(ntfs_malloc(1024));
    std::memcpy(record, rb.bytes().data(), 1024);
    auto* ni = static_cast<NtfsInode*>(ntfs_calloc(sizeof(NtfsInode)));
    ni->record = record;
    ni->volume = &fv.vol;
    EXPECT_EQ(ntfs_close_inode(ni, 0), 0);
    // The flag is global and outlives the test; left set, it would cancel the first open of
    // whichever test runs next.
    g_bStopRequested = 0;
    ntfs_free(ctx);
}

// ---- Record layout -------------------------------------------------------------------------------

// The format lays records out from full references: the sequence number in the top 16 bits is no
// part of the record number, bits 32-47 are refused on 3.1 (whose header keeps 32 bits of it).
TEST(NtfsRecordLayout, FromAReferenceKeepsTheLow32BitsAndRefusesWiderNumbers) {
    const struct {
        const char* what;
        int minor;
        uint64_t reference;
        int result;
        uint32_t storedNumber;
    } cases[] = {
        {"sequence bits dropped", 1, (uint64_t{5} << 48) | 7, 0, 7},
        {"largest 32-bit number", 1, 0xFFFFFFFFull, 0, 0xFFFFFFFFu},
        {"bit 32 on 3.1", 1, uint64_t{1} << 32, -1, 0},
        {"bit 47 on 3.1, sequence set", 1, (uint64_t{1} << 47) | (uint64_t{2} << 48), -1, 0},
        {"3.0 keeps no number", 0, uint64_t{1} << 32, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsVolumeRecord vol{};
        vol.majorVersion = 3;
        vol.minorVersion = static_cast<uint8_t>(c.minor);
        vol.mftRecordSize = 1024;
        // The 0xEE filling makes sure the layout writes the fields checked below rather than
        // finding them zero already.
        std::vector<uint8_t> record(1024, 0xEE);
        ntfs_error_code = 0;
        ASSERT_EQ(ntfs_mft_record_layout(&vol, c.reference, record.data()), c.result);
        if (c.result != 0) {
            EXPECT_EQ(ntfs_error_code, NTFS_ERANGE);
            continue;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()), 4), "FILE");
        // With three update sequence words, 3.1 has its array at 0x30 to 0x35 and the first
        // attribute at the next multiple of 8, 0x38. The shorter 3.0 header puts the array at
        // 0x2A, ending exactly at 0x30.
        EXPECT_EQ(le::U16(record.data() + 4), c.minor ? 0x30 : 0x2A);
        EXPECT_EQ(le::U16(record.data() + 20), c.minor ? 0x38 : 0x30);
        // On 3.1 this is the stored record number. On 3.0 the same offset falls within the update
        // sequence array, whose saved words are zero in a new record.
        EXPECT_EQ(le::U32(record.data() + 0x2C), c.storedNumber);
    }
    EXPECT_EQ(ntfs_mft_record_layout(nullptr, 0, nullptr), -1);
}
