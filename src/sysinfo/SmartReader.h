// S.M.A.R.T. reader: the SMART version, IDENTIFY data, attribute values and thresholds of the
// fixed drives, read through the disk driver's SMART control codes, with a catalogue of attributes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/win32/win32.h"

// Buffer layouts of the SMART control codes (byte offsets).
namespace smart {
constexpr size_t kVersionBlockSize = 24;
constexpr size_t kCommandBlockSize = 33;  // up to and with the first data byte
constexpr size_t kStatusHeaderSize = 16;
constexpr size_t kSectorSize = 512;
constexpr size_t kIdentifySerialOffset = 20, kIdentifySerialSize = 20;
constexpr size_t kIdentifyFirmwareOffset = 46, kIdentifyFirmwareSize = 8;
constexpr size_t kIdentifyModelOffset = 54, kIdentifyModelSize = 40;
constexpr size_t kAttributeEntries = 30, kAttributeEntrySize = 12;
constexpr uint8_t kTemperatureId = 194;

// Fills a command block for one of the four commands (all other bytes zero).
void FillCommandBlock(uint8_t* block, size_t size, DWORD bufferSize, uint8_t features, uint8_t command,
                      uint8_t driveHead, uint8_t driveNumber);
}  // namespace smart

struct SmartAttributeEntry {
    uint8_t id = 0;
    uint32_t raw = 0;
    uint16_t rawHigh = 0;
    uint16_t rawMiddle = 0;
    uint8_t current = 0;
    uint8_t worst = 0;
    int32_t threshold = -1;
};

struct SmartDriveRecord {
    uint8_t version[smart::kVersionBlockSize] = {};
    uint8_t identify[256] = {};
    SmartAttributeEntry attributes[256];
    uint8_t attributeCount = 0;
    uint8_t driveNumber = 0;
    std::string errorText;
};

struct SmartCatalogueEntry {
    uint32_t critical = 0;
    uint8_t id = 0;
    std::string name;
    std::string description;
};

class CSmartReader {
public:
    CSmartReader();
    ~CSmartReader();
    CSmartReader(const CSmartReader&) = delete;
    CSmartReader& operator=(const CSmartReader&) = delete;

    void Reset();
    void Clear() { Reset(); }
    bool ReadAllFixedDrives(uint8_t* smartEnabled);
    bool ReadDrive(uint8_t driveNumber, uint8_t* smartEnabled);
    bool EnableSmart(HANDLE drive, uint8_t driveNumber);
    bool ReadIdentify(HANDLE drive, uint8_t driveNumber);
    bool ReadAttributes(HANDLE drive, uint8_t driveNumber);
    static void FixIdeString(char* field, size_t length);
    void BuildAttributeCatalogue();
    const SmartCatalogueEntry* FindCatalogueEntry(uint8_t id) const;
    SmartAttributeEntry* FindAttribute(uint8_t driveNumber, uint8_t id);
    SmartDriveRecord* GetDriveRecord(uint8_t driveNumber) { return &m_drives[driveNumber]; }

    uint8_t DrivesRead() const { return m_drivesRead; }
    uint8_t FixedDrives() const { return m_fixedDrives; }
    size_t CatalogueSize() const { return m_catalogue.size(); }

    static constexpr int kDriveRecords = 32;

private:
    uint8_t m_drivesRead = 0;
    uint8_t m_fixedDrives = 0;
    SmartDriveRecord m_drives[kDriveRecords];
    SmartCatalogueEntry m_spare;
    std::map<uint32_t, SmartAttributeEntry*> m_attributes;
    std::map<uint8_t, SmartCatalogueEntry> m_catalogue;
};
