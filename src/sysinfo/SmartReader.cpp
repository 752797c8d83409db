/*
 * Reads SMART data from the machine's fixed drives with device control requests and keeps it in
 * one record per drive. ReadAllFixedDrives turns drive letters into drive numbers, and ReadDrive
 * then queries the version, enables SMART, and reads the identify data, the attributes and their
 * thresholds over one handle. m_attributes is an index of pointers into the records' slots, keyed
 * by drive and attribute id, which is how thresholds find their attributes. The catalogue of names
 * and descriptions is built once by the constructor and does not depend on any drive.
 */
#include "sysinfo/SmartReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/ByteOrder.h"
#include "base/DiskPath.h"
#include "sysinfo/SysInfoSupport.h"

namespace smart {

// Builds the input of a drive request byte by byte: the buffer size in bytes 0 to 3, the drive
// registers from byte 4 and the drive number in byte 12. The block must therefore have at least 13
// bytes; those not set here stay zero from the memset.
void FillCommandBlock(uint8_t* block, size_t size, DWORD bufferSize, uint8_t features, uint8_t command,
                      uint8_t driveHead, uint8_t driveNumber) {
    std::memset(block, 0, size);
    le::Put32(block, bufferSize);
    block[4] = features;
    block[5] = 1;  // sector count
    block[6] = 1;  // sector number
    // A drive accepts a SMART command only with this signature in its cylinder registers; the
    // identify command leaves them zero.
    if (command == SMART_CMD) {
        block[7] = SMART_CYL_LOW;
        block[8] = SMART_CYL_HI;
    }
    block[9] = driveHead;
    block[10] = command;
    block[12] = driveNumber;
}

}  // namespace smart

namespace {

struct CatalogueRow {
    uint8_t id;
    const char* name;
    const char* description;
};

// The order of the rows does not matter, since they are looked up by id, but a repeated id would
// replace the earlier row. Ids without a row, such as 195, have no catalogue entry.
const CatalogueRow kCatalogue[] = {
    {1, "Raw Read Error Rate", "Rate of hardware read errors that occurred when reading data from the disk surface."},
    {2, "Throughput Performance", "Overall (general) throughput performance of the drive; lower values show a problem."},
    {3, "Spin Up Time", "Average time of spindle spin up, from zero speed to fully operational."},
    {4, "Start/Stop Count", "Count of spindle start and stop cycles."},
    {5, "Reallocated Sectors Count",
     "Count of reallocated sectors. When the drive finds a read, write or verification error it marks the sector "
     "as reallocated and moves its data to a spare area. A growing count shows a wearing surface."},
    {6, "Read Channel Margin", "Margin of a channel while reading data."},
    {7, "Seek Error Rate", "Rate of seek errors of the magnetic heads."},
    {8, "Seek Time Performance", "Average performance of seek operations of the magnetic heads."},
    {9, "Power-On Hours", "Count of hours in power-on state."},
    {10, "Spin Retry Count", "Count of retries of spin start attempts."},
    {11, "Recalibration Retries", "Count of recalibrations requested when the first attempt was unsuccessful."},
    {12, "Device Power Cycle Count", "Count of full hard disk power on and off cycles."},
    {13, "Soft Read Error Rate", "Uncorrected read errors reported to the operating system."},
    {183, "SATA Downshift Error Count", "Count of times the link speed was lowered because of errors."},
    {184, "End-to-End error", "Count of parity errors in the data path to the media through the drive's cache."},
    {185, "Head Stability", "Stability of the read and write heads."},
    {186, "Induced Op-Vibration Detection", "Vibration induced by operation."},
    {187, "Reported Uncorrectable Errors", "Count of errors that could not be recovered using hardware ECC."},
    {188, "Command Timeout", "Count of aborted operations due to a drive timeout."},
    {189, "High Fly Writes", "Count of writes while the head was flying outside its normal height."},
    {190, "Airflow Temperature (WDC)", "Temperature of the air flowing through the drive."},
    {191, "G-sense Error Rate", "Count of errors resulting from externally induced shock and vibration."},
    {192, "Power-off Retract Count or Emergency Retract Cycle Count (Fujitsu)",
     "Count of power-off or emergency retract cycles of the heads."},
    {193, "Load Cycle Count or Load/Unload Cycle Count (Fujitsu)",
     "Count of load and unload cycles into the head landing zone position."},
    {194, "Temperature",
     "Hard disk drive temperature. The raw value of this attribute shows built-in heat sensor registrations (in "
     "degrees centigrade)."},
    {196, "Reallocation Event Count", "Count of remap operations, successful and unsuccessful."},
    {197, "Current Pending Sector Count",
     "Count of unstable sectors waiting to be remapped because of unrecoverable read errors."},
    {198, "Uncorrectable Sector Count", "Count of uncorrectable errors when reading or writing a sector."},
    {199, "UltraDMA CRC Error Count", "Count of errors in data transfer through the interface cable."},
    {200, "Write Error Rate (Multi Zone Error Rate)", "Count of errors found when writing a sector."},
    {201, "Soft Read Error Rate or TA Counter Detected", "Count of off-track errors or thermal asperities."},
    {202, "Data Address Mark errors or TA Counter Increased", "Count of data address mark errors."},
    {203, "Run Out Cancel", "Count of errors in the ECC checksum."},
    {204, "Soft ECC Correction", "Count of errors corrected by software ECC."},
    {205, "Thermal Asperity Rate (TAR)", "Count of errors due to high temperature."},
    {206, "Flying Height", "Height of the heads above the disk surface."},
    {207, "Spin High Current", "Amount of surge current used to spin up the drive."},
    {208, "Spin Buzz", "Count of buzz routines needed to spin up the drive."},
    {209, "Offline Seek Performance", "Seek performance of the drive during its offline operations."},
    {210, "Unknown", "An attribute of unknown meaning."},
    {211, "Vibration During Write", "Vibration recorded during write operations."},
    {212, "Shock During Write", "Shock recorded during write operations."},
    {220, "Disk Shift", "Distance the disk has shifted relative to the spindle, usually because of shock."},
    {221, "G-Sense Error Rate", "Count of errors resulting from externally induced shock and vibration."},
    {222, "Loaded Hours", "Time spent operating under data load."},
    {223, "Load/Unload Retry Count", "Count of times the head changed position."},
    {224, "Load Friction", "Resistance caused by friction in mechanical parts while operating."},
    {225, "Load/Unload Cycle Count", "Total count of load cycles."},
    {226, "Load-in Time", "Total time of loading on the magnetic heads actuator."},
    {227, "Torque Amplification Count", "Count of attempts to compensate for platter speed variations."},
    {228, "Power-Off Retract Count", "Count of times the heads were retracted at power-off."},
    {230, "GMR Head Amplitude", "Amplitude of the heads' movement."},
    {231, "Temperature", "Drive Temperature"},
    {232, "Endurance Remaining", "Count of physical erase cycles completed on the drive as a share of its maximum."},
    {233, "Power-On Hours", "Count of hours in power-on state."},
    {240, "GMR Head Amplitude", "Time spent during the positioning of the drive heads."},
    {241, "Total LBAs Written", "Total count of logical blocks written."},
    {242, "Total LBAs Read", "Total count of logical blocks read."},
    {250, "Read Error Retry Rate", "Count of errors while reading from a disk."},
    {254, "Free Fall Protection", "Count of free fall events detected."},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof kCatalogue / sizeof kCatalogue[0] == 60);

// Picks the ids whose catalogue entry carries the flag 1; the others get 0.
bool IsCritical(uint8_t id) {
    return id == 1 || id == 5 || id == 196 || id == 197 || id == 198 || id == 199 || id == 220;
}

}  // namespace

CSmartReader::CSmartReader() {
    Reset();
    BuildAttributeCatalogue();
}

CSmartReader::~CSmartReader() {
    // The index holds plain pointers into the drive records, so clearing it frees no entries.
    m_attributes.clear();
    m_catalogue.clear();
}

// Empties the index and the counters but leaves the drive records and the catalogue as they are.
// FindAttribute returns null until ReadAttributes has filled the index again.
void CSmartReader::Reset() {
    m_drivesRead = 0;
    m_fixedDrives = 0;
    m_attributes.clear();
}

void CSmartReader::BuildAttributeCatalogue() {
    m_catalogue.clear();
    for (const CatalogueRow& row : kCatalogue)
        m_catalogue[row.id] = SmartCatalogueEntry{IsCritical(row.id) ? 1u : 0u, row.id, row.name, row.description};
}

// Returns null for an id without a row, so a caller has to be ready for attributes that have no
// name here.
const SmartCatalogueEntry* CSmartReader::FindCatalogueEntry(uint8_t id) const {
    auto it = m_catalogue.find(id);
    return it == m_catalogue.end() ? nullptr : &it->second;
}

// The key is the drive number times 65536 plus the id: drive 2 with id 194 gives 131266. The
// pointer leads into the drive's record, where the next read of that drive overwrites the slot.
SmartAttributeEntry* CSmartReader::FindAttribute(uint8_t driveNumber, uint8_t id) {
    auto it = m_attributes.find(static_cast<uint32_t>(driveNumber) * 65536u + id);
    return it == m_attributes.end() ? nullptr : it->second;
}

// Every drive that gets as far as being opened sets *smartEnabled anew, so after the loop it
// speaks for the last of them, not for all.
bool CSmartReader::ReadAllFixedDrives(uint8_t* smartEnabled) {
    Reset();
    const DWORD mask = GetLogicalDrives();
    for (int index = 0; index < 32; ++index) {
        // Bit 0 of the mask stands for A:, bit 2 for C:.
        if (!(mask & (1u << index))) continue;
        const char root[] = {static_cast<char>('A' + index), ':', '\\', '\0'};
        if (GetDriveTypeA(root) != DRIVE_FIXED) continue;
        ++m_fixedDrives;
        // C: is drive 0, D: drive 1, whatever disk the volume lies on. A: and B: would be 254 and
        // 255, past the drive records: they count as examined and not read.
        if (index < 2) continue;
        if (ReadDrive(static_cast<uint8_t>(index - 2), smartEnabled)) ++m_drivesRead;
    }
    // With no fixed drive both counts are 0 and the result is true; a fixed A: or B: makes it
    // false.
    return m_drivesRead == m_fixedDrives;
}

// True does not by itself mean that attributes were read: a drive that answers the version query
// but lacks the SMART capability, or refuses to enable it, also gives true. In the second case
// *smartEnabled is 0 and the record's errorText says why. A drive that cannot be opened gives
// false and leaves *smartEnabled at 1.
bool CSmartReader::ReadDrive(uint8_t driveNumber, uint8_t* smartEnabled) {
    // Must come before m_drives is indexed with the number.
    if (driveNumber >= kDriveRecords) return false;
    *smartEnabled = 1;
    sysinfo::ScopedHandle closer(OpenPhysicalDrive(driveNumber));
    HANDLE handle = closer.get();
    if (handle == INVALID_HANDLE_VALUE) return false;
    SmartDriveRecord& record = m_drives[driveNumber];
    DWORD returned = 0;
    bool result = DeviceIoControl(handle, SMART_GET_VERSION, nullptr, 0, record.version, sizeof record.version,
                                  &returned, nullptr) != FALSE;
    // The capability flags are a 32-bit value that follows four single-byte fields, hence offset
    // 4.
    if (result && (le::U32(record.version + 4) & CAP_SMART_CMD)) {
        if (EnableSmart(handle, driveNumber)) {
            // The result is not used: attributes are read even when the identify data could not be
            // had.
            ReadIdentify(handle, driveNumber);
            result = ReadAttributes(handle, driveNumber);
        } else {
            *smartEnabled = 0;
        }
    }
    return result;
}

bool CSmartReader::EnableSmart(HANDLE drive, uint8_t driveNumber) {
    uint8_t block[smart::kCommandBlockSize];
    // The buffer size is 0 because this command returns a status but no data sector.
    smart::FillCommandBlock(block, sizeof block, 0, ENABLE_SMART, SMART_CMD, 0xA0, driveNumber);
    uint8_t status[17] = {};
    DWORD returned = 0;
    if (DeviceIoControl(drive, SMART_SEND_DRIVE_COMMAND, block, sizeof block, status, sizeof status, &returned,
                        nullptr))
        return true;
    char text[64];
    // The error code is fetched right after the failed request, before another system call can
    // replace it.
    std::snprintf(text, sizeof text, "Error %d in reading SMART Enabled flag", static_cast<int>(GetLastError()));
    m_drives[driveNumber].errorText = text;
    return false;
}

// Copies the identify sector into the drive's record and turns its three text fields into readable
// text in place; the rest stays as the drive sent it. When the request fails the record is not
// touched.
bool CSmartReader::ReadIdentify(HANDLE drive, uint8_t driveNumber) {
    uint8_t block[smart::kCommandBlockSize];
    smart::FillCommandBlock(block, sizeof block, smart::kSectorSize, 0, ID_CMD, 0xA0, driveNumber);
    uint8_t out[smart::kStatusHeaderSize + smart::kSectorSize] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, sizeof block, out, sizeof out, &returned, nullptr))
        return false;
    uint8_t* identify = m_drives[driveNumber].identify;
    // The driver puts a status header before the sector, so the data starts behind it.
    std::memcpy(identify, out + smart::kStatusHeaderSize, sizeof m_drives[driveNumber].identify);
    FixIdeString(reinterpret_cast<char*>(identify + smart::kIdentifyModelOffset), smart::kIdentifyModelSize);
    FixIdeString(reinterpret_cast<char*>(identify + smart::kIdentifySerialOffset), smart::kIdentifySerialSize);
    FixIdeString(reinterpret_cast<char*>(identify + smart::kIdentifyFirmwareOffset), smart::kIdentifyFirmwareSize);
    return true;
}

// Sends two requests with the same block: the first fills the record's slots and the index, the
// second adds the thresholds. The order matters, because a threshold is stored only if its
// attribute is already in the index.
bool CSmartReader::ReadAttributes(HANDLE drive, uint8_t driveNumber) {
    uint8_t block[smart::kCommandBlockSize];
    smart::FillCommandBlock(block, sizeof block, smart::kSectorSize, READ_ATTRIBUTES, SMART_CMD, 0xA0, driveNumber);
    uint8_t out[smart::kStatusHeaderSize + smart::kSectorSize + 3] = {};  // the 531-byte output
    DWORD returned = 0;
    SmartDriveRecord& record = m_drives[driveNumber];
    if (DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, sizeof block, out, sizeof out, &returned, nullptr)) {
        record.attributeCount = 0;
        record.driveNumber = driveNumber;
        // The slots are refilled: keys of this drive from an earlier read would name other attributes.
        const uint32_t first = static_cast<uint32_t>(driveNumber) * 65536u;
        // Erases exactly this drive's keys; for drive 1 that is 65536 up to but not including
        // 131072.
        m_attributes.erase(m_attributes.lower_bound(first), m_attributes.lower_bound(first + 65536u));
        const uint8_t* data = out + smart::kStatusHeaderSize;
        for (size_t i = 0; i < smart::kAttributeEntries; ++i) {
            // The table starts after a 2-byte revision number. Within an entry, byte 0 is the id,
            // bytes 3 and 4 are the current and worst values, and the raw value starts at byte 5.
            const uint8_t* entry = data + 2 + i * smart::kAttributeEntrySize;
            // Id 0 marks an unused entry. It is skipped rather than taken as the end, so used
            // entries after a gap are still read and lie in the record without holes.
            if (entry[0] == 0) continue;
            SmartAttributeEntry& slot = record.attributes[record.attributeCount];
            // Clears what an earlier read left, such as rawMiddle and rawHigh, which are set for
            // the temperature alone.
            slot = SmartAttributeEntry{};
            slot.id = entry[0];
            slot.current = entry[3];
            slot.worst = entry[4];
            // The temperature's six raw bytes are kept as three 16-bit numbers, so that the upper
            // ones do not distort the first: 24 00 12 00 30 00 (hex) gives 36, 18 and 48. Read as
            // one 32-bit number the first four bytes would give 1179684.
            if (slot.id == smart::kTemperatureId) {
                slot.raw = le::U16(entry + 5);
                slot.rawMiddle = le::U16(entry + 7);
                slot.rawHigh = le::U16(entry + 9);
            } else {
                slot.raw = le::U32(entry + 5);
            }
            // Stays -1 when the drive reports no threshold for this id or the second request
            // fails.
            slot.threshold = -1;
            // The index keeps the slot's address, so slots must not move while it is in use. If a
            // drive lists an id twice, the later slot takes the key.
            m_attributes[static_cast<uint32_t>(driveNumber) * 65536u + slot.id] = &slot;
            ++record.attributeCount;
        }
    }
    // Changing the features byte is enough to ask for the thresholds; the command, signature and
    // drive number stay from the first request.
    block[4] = READ_THRESHOLDS;
    le::Put32(block, smart::kSectorSize);
    // Removes the attribute data, so that a short answer cannot leave old entries to be read as
    // thresholds.
    std::memset(out, 0, sizeof out);
    if (!DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, sizeof block, out, sizeof out, &returned, nullptr))
        return false;
    const uint8_t* data = out + smart::kStatusHeaderSize;
    for (size_t i = 0; i < smart::kAttributeEntries; ++i) {
        const uint8_t* entry = data + 2 + i * smart::kAttributeEntrySize;
        if (entry[0] == 0) continue;
        // Thresholds are matched by id, not by position, since the slots were packed and the two
        // tables need not agree in order. A threshold without an attribute is dropped.
        if (SmartAttributeEntry* slot = FindAttribute(driveNumber, entry[0]))
            slot->threshold = static_cast<int32_t>(le::U32(entry + 1));
    }
    return true;
}

// Identify text has the two characters of each 16-bit word swapped: "DW C" becomes "WDC ", which
// is trimmed to "WDC" and a zero.
void CSmartReader::FixIdeString(char* field, size_t length) {
    // One byte more than the longest length handled, so that the zeroed buffer still ends in a
    // zero when the field fills it.
    char work[257] = {};
    length = std::min<size_t>(length, 256);
    for (size_t i = 0; i + 1 < length; i += 2) {
        work[i] = field[i + 1];
        work[i + 1] = field[i];
    }
    // An odd last byte has no partner and is copied as it is.
    if (length % 2) work[length - 1] = field[length - 1];
    // Text ends at the first zero; trim white space at both ends.
    size_t end = std::strlen(work);
    size_t start = 0;
    while (start < end && std::isspace(static_cast<unsigned char>(work[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(work[end - 1]))) --end;
    const size_t size = end - start;
    // A text that fills the whole field gets no terminator, so readers must limit themselves to
    // the field's length. A blank field ends up with a zero in its first byte.
    std::memmove(field, work + start, size);
    if (size < length) field[size] = '\0';
}
