// What the LDM header checks need from a dynamic disk's partition table, asked of the system's
// drive-layout control codes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "disk/LdmDatabase.h"
#include "platform/win32/win32.h"

namespace ldm {

extern const GUID kLdmMetadataPartitionType;  // 5808C8AA-7E8F-42E0-85D2-E1E90434CFB3
extern const GUID kLdmDataPartitionType;      // AF9B60A0-1431-4F62-BC68-3311714A69AD

// Start sector of the first partition-table entry: from the extended layout, else from the
// older layout call; nothing when both fail.
std::optional<uint64_t> QueryFirstPartitionStart(HANDLE disk, uint32_t bytesPerSector);

// The LDM metadata and data entries of a GPT layout, in table order; nothing when the extended
// layout cannot be read.
std::optional<std::vector<GptLdmEntry>> QueryGptLdmEntries(HANDLE disk, uint32_t bytesPerSector);

}  // namespace ldm
