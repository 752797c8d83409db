// The mount manager on disk images made here with sfdisk, mkfs.fat and mkntfs: letters assigned
// from C: and kept across runs and disk-order changes, volume facts against blkid, fatlabel,
// ntfslabel, fsck.fat and ntfsinfo, DOS devices, mount points and the mountvol stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/layer_internal.h"
#include "support/support.h"

using namespace testsupport;

namespace {

struct PartitionSpec {
    uint64_t start, sectors;
    std::string format;  // shell command formatting "$f" (a file of the partition's size); empty: none
};

// Builds a disk image: partition files formatted on their own, copied in at their offsets.
bool BuildDisk(const std::string& path, uint64_t sectors, const std::string& table, const std::vector<PartitionSpec>& parts) {
    // Sizes count 512-byte sectors. truncate makes a file of zeros without writing them, and set
    // -e ends the script at the first failing step, so the status covers the truncate as well as
    // sfdisk.
    std::string script = "set -e; truncate -s " + std::to_string(sectors * 512) + " " + ShellQuote(path) + "; ";
    script += "printf '%s' " + ShellQuote(table) + " | sfdisk -q " + ShellQuote(path) + " >/dev/null; ";
    int status = 0;
    std::string output = RunCommand("bash -c " + ShellQuote(script) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    const std::string file = path + ".part";
    for (const auto& part : parts) {
        // After a failure the remaining partitions are passed over and status keeps the failing
        // value for the return. A partition without a format command keeps the zeros truncate gave
        // it.
        if (status != 0 || part.format.empty()) continue;
        // The format command names its target as "$f", which the inner bash sets first in the same
        // script. The whole script is quoted as one argument, so the variable is expanded there
        // and not by the outer shell.
        script = "set -e; f=" + ShellQuote(file) + "; rm -f \"$f\"; truncate -s " + std::to_string(part.sectors * 512) +
                 " \"$f\"; " + part.format + " >/dev/null 2>&1";
        output = RunCommand("bash -c " + ShellQuote(script) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << output;
        // Sector numbers become byte offsets here: a start of 34816 puts the partition file at
        // byte 17825792 of the image. A failed copy sets status to -1, which also stops the work
        // on later partitions.
        if (status == 0 && !PlaceImage(file, path, part.start * 512)) status = -1;
        std::remove(file.c_str());
    }
    return status == 0;
}

// The disk BuildDisk makes, made once per build tree and copied to `path`.
void MakeDisk(const std::string& path, uint64_t sectors, const std::string& table, const std::vector<PartitionSpec>& parts) {
    // The recipe spells out every argument that shapes the image, so a changed size, table or
    // format command gives a different text. It does not describe the steps inside BuildDisk.
    std::string recipe = "volumes_test disk " + std::to_string(sectors) + "\n" + table;
    for (const auto& part : parts)
        recipe += std::to_string(part.start) + " " + std::to_string(part.sectors) + " " + part.format + "\n";
    const std::string made = ImageMadeOnce(recipe, [&](const std::string& out) { return BuildDisk(out, sectors, table, parts); });
    // A fatal assertion returns from the function it stands in, which must therefore be void. It
    // leaves MakeDisk only: SetUpTestSuite goes on to its next disk.
    ASSERT_FALSE(made.empty()) << table;
    ASSERT_TRUE(CopyImageRange(made, 0, sectors * 512, path));
}

// SetUpTestSuite and TearDownTestSuite are static and run once around the whole suite, outside any
// fixture object, so the folder has to hang on a static pointer. Disk() dereferences it and is
// valid only between the two.
class Volumes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Start and size stand twice for each partition and must agree: the table text says where
        // the partition lies, the PartitionSpec where its formatted bytes are copied. On disk A
        // the partitions lie end to end: 2048 + 32768 = 34816, + 32768 = 67584, + 8192 = 75776.
        // The value after mkntfs's -p repeats the start as well.
        dir_ = new TempDir;
        // Disk A, MBR: FAT16, NTFS, FAT12 and a partition without a file system.
        MakeDisk(Disk("a"), 81920,
                 "label: dos\nlabel-id: 0x11223344\nstart=2048,size=32768,type=6\nstart=34816,size=32768,type=7\n"
                 "start=67584,size=8192,type=1\nstart=75776,size=4096,type=83\n",
                 {{2048, 32768, "mkfs.fat -F 16 -n KVFAT16 -i 1234ABCD \"$f\" && mcopy -i \"$f\" /etc/os-release ::a.txt"},
                  {34816, 32768, "mkntfs -Q -F -L KVNTFS -p 34816 -H 255 -S 63 \"$f\""},
                  {67584, 8192, "mkfs.fat -F 12 -n KVFAT12 -i 0BADF00D \"$f\""},
                  {75776, 4096, ""}});
        // Disk B, GPT: FAT32 and NTFS with an empty label.
        MakeDisk(Disk("b"), 131072,
                 "label: gpt\nstart=2048,size=81920,type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                 "start=83968,size=32768,type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
                 {{2048, 81920, "mkfs.fat -F 32 -s 1 -n KVFAT32 \"$f\""},
                  {83968, 32768, "mkntfs -Q -F -p 83968 -H 255 -S 63 \"$f\""}});
        // Disk N, put in front of the others later.
        MakeDisk(Disk("n"), 40960, "label: dos\nlabel-id: 0x55667788\nstart=2048,size=32768,type=6\n",
                 {{2048, 32768, "mkfs.fat -F 16 -n NEWDISK \"$f\""}});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Disk(const std::string& name) { return *dir_ / (name + ".img"); }
    static TempDir* dir_;
};
TempDir* Volumes::dir_ = nullptr;

std::string Letters() {
    char buffer[128] = {};
    DWORD length = GetLogicalDriveStringsA(sizeof buffer, buffer);
    std::string letters;
    // Each entry is four characters, such as "C:\" and its terminator, and the returned length
    // leaves out the final extra terminator. Three drives give 12, so the loop takes the
    // characters at 0, 4 and 8. All 26 letters would need 105 bytes, which the buffer holds.
    for (DWORD i = 0; i < length; i += 4) letters += buffer[i];
    return letters;
}

// One partition's bytes, for the oracles.
std::string Extract(const std::string& disk, uint64_t start, uint64_t sectors, const TempDir& dir) {
    // The file name carries the start sector but not the disk. The partitions of C: and F: both
    // start at 2048 and so share "part2048" in one folder; a caller has to finish with one extract
    // before it takes the next.
    std::string out = dir / ("part" + std::to_string(start));
    EXPECT_TRUE(CopyImageRange(disk, start * 512, sectors * 512, out));
    return out;
}

void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both reading and writing keeps the existing contents, so only the given bytes
    // change. Opening for writing alone would empty the image first.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Peek(const std::string& path, uint64_t offset, size_t size) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    // The vector starts as zeros, so bytes past the end of the file read as 0 and the result still
    // has the requested size.
    std::vector<uint8_t> bytes(size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

uint64_t Le(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint64_t value = 0;
    // Lowest byte first: the bytes 00 08 give 0x0800, that is 2048. The cast comes before the
    // shift because a byte is otherwise promoted to int, which cannot be shifted by 32 bits or
    // more. The caller makes sure that at + size stays inside the vector.
    for (int i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return value;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

TEST_F(Volumes, LettersFromCInDiskOrderAndStableAcrossRuns) {
    // The store's folder is declared outside the blocks, so it outlives each ScopedDisks. Each
    // block ends one run before the next begins, and only the registry file links them.
    TempDir state;
    std::string registry = state / "registry";
    {
        ScopedDisks disks(Disk("a") + ":" + Disk("b"), registry);
        // Disk A has four partitions but takes three letters, since the one without a file system
        // gets none. Disk B therefore starts at F.
        EXPECT_EQ(Letters(), "CDEFG");
        // Bit 0 stands for A, so C to G are bits 2 to 6: 4 + 8 + 16 + 32 + 64 = 0x7C.
        EXPECT_EQ(GetLogicalDrives(), 0x7Cu);
        const std::map<char, std::string> expected = {{'C', "FAT"}, {'D', "NTFS"}, {'E', "FAT"}, {'F', "FAT32"}, {'G', "NTFS"}};
        for (const auto& [letter, fileSystem] : expected) {
            auto volume = win32::layer::LookupVolume(letter);
            ASSERT_TRUE(volume) << letter;
            EXPECT_EQ(volume->fileSystem, fileSystem) << letter;
            std::string root = std::string(1, letter) + ":\\";
            EXPECT_EQ(GetDriveTypeA(root.c_str()), DRIVE_FIXED);
        }
        EXPECT_EQ(win32::layer::LookupVolume('d')->offset, 34816u * 512);
        EXPECT_EQ(win32::layer::LookupVolume('F')->disk, 1);
        EXPECT_EQ(GetDriveTypeA("H:\\"), DRIVE_NO_ROOT_DIR);
    }
    {
        // A second run with the same store, and then a new disk in front of the list: the known
        // volumes keep their letters, the new one takes the lowest free letter.
        ScopedDisks disks(Disk("a") + ":" + Disk("b"), registry);
        EXPECT_EQ(Letters(), "CDEFG");
    }
    {
        ScopedDisks disks(Disk("n") + ":" + Disk("a") + ":" + Disk("b"), registry);
        EXPECT_EQ(Letters(), "CDEFGH");
        auto fresh = win32::layer::LookupVolume('H');
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->disk, 0);
        // The disk number is the position in the list and moves from 0 to 1 when a disk is put in
        // front; the letter belongs to the volume and stays.
        EXPECT_EQ(win32::layer::LookupVolume('C')->disk, 1);
        EXPECT_EQ(win32::layer::LookupVolume('F')->disk, 2);
    }
    {
        // With disk A gone, its letters stay reserved for it: B keeps F and G.
        ScopedDisks disks(Disk("b"), registry);
        EXPECT_EQ(Letters(), "FG");
    }
}

TEST_F(Volumes, VolumeInformationMatchesTheOracles) {
    TempDir scratch;
    ScopedDisks disks(Disk("a") + ":" + Disk("b"));
    struct Case {
        char letter;
        std::string disk;
        uint64_t start, sectors;
        std::string fileSystem;
        std::string labelTool;  // command printing the label of "$f"
        std::string label;      // as made
    };
    const Case cases[] = {
        {'C', Disk("a"), 2048, 32768, "FAT", "fatlabel", "KVFAT16"},
        {'D', Disk("a"), 34816, 32768, "NTFS", "ntfslabel", "KVNTFS"},
        {'E', Disk("a"), 67584, 8192, "FAT", "fatlabel", "KVFAT12"},
        {'F', Disk("b"), 2048, 81920, "FAT32", "fatlabel", "KVFAT32"},
        {'G', Disk("b"), 83968, 32768, "NTFS", "ntfslabel", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        std::string part = Extract(c.disk, c.start, c.sectors, scratch);
        std::string label = Trimmed(RunCommand(c.labelTool + " " + ShellQuote(part) + " 2>/dev/null"));
        std::string uuid = Trimmed(RunCommand("blkid -p -o value -s UUID " + ShellQuote(part)));
        // fatlabel can print this placeholder for a volume without a label, while the Win32 call
        // is expected to give an empty string.
        if (label == "NO NAME") label.clear();
        EXPECT_EQ(label, c.label);
        uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
        ASSERT_GE(uuid.size(), 8u);
        // The serial is the last eight hex digits. blkid prints a FAT serial as 1234-ABCD, which
        // without its dash is 0x1234ABCD. An NTFS serial has 16 digits, and the Win32 call reports
        // only its low 32 bits, so the first eight digits are dropped.
        DWORD serial = static_cast<DWORD>(std::stoul(uuid.substr(uuid.size() - 8), nullptr, 16));

        char name[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
        DWORD gotSerial = 0, component = 0, flags = 0;
        std::string root = std::string(1, c.letter) + ":\\";
        ASSERT_TRUE(GetVolumeInformationA(root.c_str(), name, sizeof name, &gotSerial, &component, &flags, fileSystem,
                                          sizeof fileSystem));
        EXPECT_EQ(name, label);
        EXPECT_EQ(gotSerial, serial);
        EXPECT_NE(serial, 0u);
        EXPECT_EQ(fileSystem, c.fileSystem);
        EXPECT_EQ(component, 255u);
    }
    EXPECT_FALSE(GetVolumeInformationA("H:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A root without its trailing backslash is refused as a malformed name, even though C: exists.
    // The missing drive H: above gives a different error.
    EXPECT_FALSE(GetVolumeInformationA("C:", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(Volumes, FatLabelComesFromTheRootFolderEntry) {
    TempDir scratch;
    std::string disk = scratch / "a.img";
    RunCommand("cp --sparse=always " + ShellQuote(Disk("a")) + " " + ShellQuote(disk));
    // Change only the boot sector's copy of the FAT16 label.
    RunCommand("printf 'BOOTLABEL  ' | dd of=" + ShellQuote(disk) + " bs=1 seek=" + std::to_string(2048 * 512 + 43) +
               " conv=notrunc status=none");
    // The seek above comes to 2048 * 512 + 43 = 1048619, the label field of the FAT16 boot sector,
    // which is 11 bytes padded with spaces. The two copies of the label now differ, so the name
    // returned below shows which one was read.
    ScopedDisks disks(disk);
    char name[64] = {};
    ASSERT_TRUE(GetVolumeInformationA("C:\\", name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(name, "KVFAT16");
    std::string part = Extract(disk, 2048, 32768, scratch);
    EXPECT_EQ(Trimmed(RunCommand("blkid -p -o value -s LABEL " + ShellQuote(part))), "KVFAT16");
}

TEST_F(Volumes, FreeSpaceFromTheAllocationMaps) {
    TempDir scratch;
    ScopedDisks disks(Disk("a") + ":" + Disk("b"));
    struct Case {
        char letter;
        std::string disk;
        uint64_t start, sectors;
        bool ntfs;
    };
    const Case cases[] = {
        {'C', Disk("a"), 2048, 32768, false},
        {'D', Disk("a"), 34816, 32768, true},
        {'E', Disk("a"), 67584, 8192, false},
        {'F', Disk("b"), 2048, 81920, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        std::string part = Extract(c.disk, c.start, c.sectors, scratch);
        uint64_t expected = 0;
        if (c.ntfs) {
            std::string info = RunCommand("ntfsinfo -m " + ShellQuote(part) + " 2>/dev/null");
            auto free = info.find("Free Clusters:");
            auto size = info.find("Cluster Size:");
            ASSERT_NE(free, std::string::npos);
            // 14 and 13 are the lengths of the two captions. stoull skips the blanks after them
            // and stops at the first character that is no digit.
            expected = std::stoull(info.substr(free + 14)) * std::stoull(info.substr(size + 13));
        } else {
            // "N files, used/total clusters"
            std::string check = RunCommand("fsck.fat -n -v " + ShellQuote(part) + " 2>/dev/null");
            // The search runs from the end because the file's own path, printed on the same line,
            // contains slashes too. From the last slash it goes back to the nearest comma, so "3
            // files, 5/8167 clusters" gives used 5 and total 8167.
            auto slash = check.rfind('/');
            auto comma = check.rfind(", ", slash);
            uint64_t used = std::stoull(check.substr(comma + 2)), total = std::stoull(check.substr(slash + 1));
            auto bytes = check.find("bytes per cluster");
            auto start = check.rfind('\n', bytes) + 1;
            // The cluster size is the number that opens the line holding "bytes per cluster". With
            // 5 of 8167 clusters used and 2048 bytes in each, the result is 8162 * 2048 =
            // 16715776.
            expected = (total - used) * std::stoull(check.substr(start));
        }
        ULARGE_INTEGER available{}, total{}, free{};
        std::string root = std::string(1, c.letter) + ":\\";
        ASSERT_TRUE(GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free));
        // The total is the size of the whole partition, including boot sector and tables, and not
        // the cluster count times the cluster size.
        EXPECT_EQ(total.QuadPart, c.sectors * 512);
        EXPECT_EQ(free.QuadPart, expected);
        // Guards the oracle itself: a figure misread as zero or far too small would fail here
        // instead of agreeing with an equally wrong answer. The volumes are almost empty, so more
        // than half must be free.
        EXPECT_GT(expected, c.sectors * 512 / 2);
        EXPECT_EQ(available.QuadPart, expected);
    }
    // A Linux folder: the file system it lies on.
    ULARGE_INTEGER total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(scratch.path().c_str(), nullptr, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_FALSE(GetDiskFreeSpaceExA("/no/such/folder", nullptr, &total, &free));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Volumes, VolumeNamesMountPointsAndMountvol) {
    TempDir state;
    std::string registry = state / "registry";
    std::string volumeD;
    {
        ScopedDisks disks(Disk("a"), registry);
        char name[64] = {};
        ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("D:\\", name, sizeof name));
        volumeD = name;
        // The prefix \\?\Volume{ has 11 characters, the GUID 36, and the closing brace and
        // backslash make 49. The 10-byte buffer below is therefore too short.
        EXPECT_EQ(volumeD.size(), 49u);
        EXPECT_EQ(volumeD.rfind("\\\\?\\Volume{", 0), 0u);
        EXPECT_EQ(win32::layer::LookupVolumeByName(volumeD)->offset, 34816u * 512);
        char small[10];
        EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("D:\\", small, sizeof small));
        EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("D:", name, sizeof name));

        // The volume opens by its name as by its letter.
        HANDLE byName = CreateFileA(volumeD.substr(0, 48).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        // The name was cut to 48 characters to drop its trailing backslash: with it, the path
        // would mean the root folder and not the volume itself.
        ASSERT_NE(byName, INVALID_HANDLE_VALUE);
        char boot[512];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(byName, boot, 512, &got, nullptr));
        // An NTFS boot sector carries this eight-character mark after a three-byte jump. The
        // length is given because the bytes have no terminator.
        EXPECT_EQ(std::string(boot + 3, 8), "NTFS    ");
        CloseHandle(byName);

        // mountvol moves D: to K:, as the executors ask it to.
        std::string remove = "cmd.exe /c mountvol D: /d";
        std::string add = "cmd.exe /c mountvol K: " + volumeD;
        // The order matters: a volume that still has a letter is refused a second one, so D: has
        // to go before K: can be set.
        for (std::string* line : {&remove, &add}) {
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            ASSERT_TRUE(CreateProcessA(nullptr, line->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
            WaitForSingleObject(info.hProcess, INFINITE);
            // Starts at a value other than 0, so a failed query cannot pass for a successful exit.
            DWORD code = 9;
            GetExitCodeProcess(info.hProcess, &code);
            EXPECT_EQ(code, 0u) << *line;
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
        EXPECT_EQ(Letters(), "CEK");
    }
    {
        ScopedDisks disks(Disk("a"), registry);  // the next run keeps the change
        EXPECT_EQ(Letters(), "CEK");
        char name[64] = {};
        ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("K:\\", name, sizeof name));
        EXPECT_EQ(name, volumeD);
        // A second letter for the same volume, or a letter in use, is refused.
        EXPECT_FALSE(SetVolumeMountPointA("L:\\", volumeD.c_str()));
        EXPECT_FALSE(SetVolumeMountPointA("C:\\", volumeD.c_str()));
        // A removed letter stays removed: the volume is known and does not take a new one.
        ASSERT_TRUE(DeleteVolumeMountPointA("K:\\"));
        EXPECT_FALSE(DeleteVolumeMountPointA("K:\\"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    {
        ScopedDisks disks(Disk("a"), registry);
        // Were the volume taken for a new one here, it would get D, the lowest free letter, and
        // the list would read CDE.
        EXPECT_EQ(Letters(), "CE");
    }
}

TEST_F(Volumes, DosDevicesAndAStaleLetter) {
    ScopedDisks disks(Disk("a"));
    char target[MAX_PATH] = {};
    DWORD length = QueryDosDeviceA("D:", target, sizeof target);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(target).rfind("\\Device\\HarddiskVolume", 0), 0u);
    EXPECT_EQ(length, std::string(target).size() + 2);  // two terminators
    // Kept now because the D: link is removed further down, and Y: must later point at the same
    // device.
    std::string deviceD = target;

    // A letter left pointing at nothing: listed, but its device does not open (error 2), which
    // is how the start-up clean-up recognises it.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Q:", "\\Device\\HarddiskVolume99"));
    EXPECT_EQ(Letters(), "CDEQ");
    EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
    // Clears the code left by earlier calls, so the error checked below must come from
    // CreateFileA.
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\Q:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Q: was made as a device link only and never had a mount point, so there is none to delete.
    // The link goes by DDD_REMOVE_DEFINITION instead.
    EXPECT_FALSE(DeleteVolumeMountPointA("Q:\\"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, "Q:", ""));
    EXPECT_EQ(Letters(), "CDE");

    // The letter move of the device-arrival handler: remove D:'s link and mount point, set the
    // mount point Y:\ and link Y: to the same device.
    char volume[64] = {};
    // The volume name has to be read while D: still exists, since it is the only handle on the
    // volume once the letter is gone.
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("D:\\", volume, sizeof volume));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, "D:", ""));
    EXPECT_EQ(Letters(), "CE");
    EXPECT_TRUE(DeleteVolumeMountPointA("D:\\"));
    ASSERT_TRUE(SetVolumeMountPointA("Y:\\", volume));
    EXPECT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Y:", deviceD.c_str()));
    EXPECT_EQ(Letters(), "CEY");
    EXPECT_EQ(win32::layer::LookupVolume('Y')->offset, 34816u * 512);
}

TEST_F(Volumes, LayoutChangeKeepsLetters) {
    TempDir scratch;
    std::string disk = scratch / "a.img";
    RunCommand("cp --sparse=always " + ShellQuote(Disk("a")) + " " + ShellQuote(disk));
    ScopedDisks disks(disk);
    EXPECT_EQ(Letters(), "CDE");
    int status = 0;
    // Only the table entry is deleted; the NTFS bytes stay in the image. Writing the entry back
    // below with the same start and size thus brings the volume back without formatting.
    RunCommand("sfdisk -q --delete " + ShellQuote(disk) + " 2 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The table was edited behind the layer's back, so it has to be told that disk 0 changed
    // before the letters are read.
    win32::layer::OnLayoutChanged(0);
    EXPECT_EQ(Letters(), "CE");
    // -N 2 rewrites the second entry alone, so the partitions of C: and E: are not touched.
    RunCommand("printf 'start=34816,size=32768,type=7\\n' | sfdisk -q -N 2 " + ShellQuote(disk) + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    win32::layer::OnLayoutChanged(0);
    EXPECT_EQ(Letters(), "CDE");
    EXPECT_EQ(win32::layer::LookupVolume('D')->fileSystem, "NTFS");
}

TEST_F(Volumes, DamagedFileSystemsGiveEmptyFactsNotCrashes) {
    TempDir scratch;
    std::string a = scratch / "a.img", b = scratch / "b.img";
    RunCommand("cp --sparse=always " + ShellQuote(Disk("a")) + " " + ShellQuote(a));
    RunCommand("cp --sparse=always " + ShellQuote(Disk("b")) + " " + ShellQuote(b));

    // NTFS on D: tear the $Volume record (its first sector's update-sequence check fails).
    const uint64_t ntfsStart = 34816ull * 512;
    auto boot = Peek(a, ntfsStart, 512);
    // The boot sector holds the MFT's first cluster number as eight bytes at 0x30; the factor
    // assumes the 4096-byte clusters of this volume.
    uint64_t mft = ntfsStart + Le(boot, 0x30, 8) * 4096;
    // $Volume is MFT record 3 and a record has 1024 bytes. Offset 510 is the end of the record's
    // first sector, where the check value stands.
    Patch(a, mft + 3 * 1024 + 510, {0xAB, 0xCD});

    // FAT32 on F: every root entry deleted and the root cluster's chain looping onto itself.
    const uint64_t fatStart = 2048ull * 512;
    auto fatBoot = Peek(b, fatStart, 512);
    // FAT32 boot sector fields: reserved sectors at 14, number of FATs at 16, sectors per FAT at
    // 36 and the root folder's cluster at 44.
    uint64_t reserved = Le(fatBoot, 14, 2), fatSectors = Le(fatBoot, 36, 4), fats = fatBoot[16];
    uint64_t rootCluster = Le(fatBoot, 44, 4);
    // Data clusters are numbered from 2, so root cluster 2 begins right after the last FAT. Adding
    // clusters as sectors works only because the volume was formatted with -s 1, one sector per
    // cluster.
    uint64_t root = fatStart + (reserved + fats * fatSectors + (rootCluster - 2)) * 512;
    // Sixteen 32-byte entries fill the 512-byte cluster. 0xE5 marks an entry as deleted, whereas a
    // zero would end the folder there and the looping chain would never be followed.
    for (int entry = 0; entry < 16; ++entry) Patch(b, root + entry * 32, {0xE5});
    // A FAT32 entry takes four bytes. Storing the cluster's own number in its entry makes it its
    // own successor: for cluster 2 the bytes are 02 00 00 00.
    Patch(b, fatStart + reserved * 512 + rootCluster * 4,
          {static_cast<uint8_t>(rootCluster), static_cast<uint8_t>(rootCluster >> 8), 0, 0});

    ScopedDisks disks(a + ":" + b);
    // Filled beforehand, so the empty string expected below proves that the call wrote to the
    // buffer.
    char name[64] = "x";
    char fileSystem[16] = {};
    ASSERT_TRUE(GetVolumeInformationA("D:\\", name, sizeof name, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem));
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(fileSystem, "NTFS");
    ASSERT_TRUE(GetVolumeInformationA("F:\\", name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(name, "KVFAT32");  // the walk ends; the boot sector's label answers

    // NTFS whose MFT lies past the partition: no label, no free space, no crash.
    Patch(a, ntfsStart + 0x30, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    // D: was already read with its old boot sector, so the layer is reset after the patch. The new
    // cluster number is 0x7FFFFFFFFFFFFFFF, which no longer fits in 64 bits once multiplied by the
    // cluster size.
    win32::ResetLayer();
    ASSERT_TRUE(GetVolumeInformationA("D:\\", name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(name, "");
    ULARGE_INTEGER total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", nullptr, &total, &free));
    EXPECT_EQ(free.QuadPart, 0u);
    EXPECT_EQ(total.QuadPart, 32768u * 512);
}

// The shared fixture disks, 512- and 4096-byte sectors: every partition's letter, file system,
// offset and label as its .info file records them.
TEST(VolumesOnFixtures, LettersAndLabelsMatchTheInfoFiles) {
    const std::vector<std::pair<std::string, std::string>> images = {
        {"disk_mbr", ""}, {"disk_gpt", ""}, {"disk_gpt4k", "4096"}};
    std::string list;
    for (const auto& [name, sector] : images) {
        if (!FileExists(FixturePath(name + ".img"))) GTEST_SKIP() << "fixture " << name << " not built";
        // Builds entries such as "disk_gpt.img@ro" or "disk_gpt4k.img@4096,ro", with the fixture
        // folder in front, joined by colons.
        list += (list.empty() ? "" : ":") + FixturePath(name + ".img") + "@" + (sector.empty() ? "" : sector + ",") + "ro";
    }
    ScopedDisks disks(list);
    // The letter runs on across the disks and is not reset for each one. It advances with every
    // "part." line, so the lines must follow partition order and name only partitions that get a
    // letter.
    char letter = 'C';
    for (size_t disk = 0; disk < images.size(); ++disk) {
        std::string info = RunCommand("cat " + ShellQuote(FixturePath(images[disk].first + ".info")));
        uint64_t sectorSize = std::stoull(info.substr(info.find("sector_size=") + 12));
        for (size_t at = info.find("part."); at != std::string::npos; at = info.find("part.", at + 1), ++letter) {
            // part.N=start,length,type,fs,label
            std::string line = info.substr(at, info.find('\n', at) - at);
            std::vector<std::string> fields;
            // Splits at commas and also keeps the piece after the last one. A line ending in
            // "ntfs," therefore still yields a fifth, empty field, and fields[4] exists for a
            // partition without a label.
            for (size_t from = line.find('=') + 1, comma;; from = comma + 1) {
                comma = line.find(',', from);
                fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
                if (comma == std::string::npos) break;
            }
            SCOPED_TRACE(line);
            auto volume = win32::layer::LookupVolume(letter);
            ASSERT_TRUE(volume) << letter;
            EXPECT_EQ(volume->disk, static_cast<int>(disk));
            // Starts are counted in the disk's own sectors: 256 on a 4096-byte disk is byte
            // 1048576, the same place as 2048 on a 512-byte one.
            EXPECT_EQ(volume->offset, std::stoull(fields[0]) * sectorSize);
            std::string fileSystem = fields[3] == "ntfs" ? "NTFS" : fields[3] == "fat32" ? "FAT32" : "FAT";
            EXPECT_EQ(volume->fileSystem, fileSystem);
            char label[64] = {}, name[16] = {};
            std::string root = std::string(1, letter) + ":\\";
            ASSERT_TRUE(GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, name, sizeof name));
            EXPECT_EQ(label, fields[4]);
            EXPECT_EQ(name, fileSystem);
        }
    }
    // After the loops the letter is one past the last partition's. If that was F, the shift by 6
    // drops the bits of A to F, and a remaining bit would be an extra drive.
    EXPECT_EQ(GetLogicalDrives() >> (letter - 'A'), 0u);  // nothing beyond the listed partitions
}
