// The user-interface text table: 253 slots of constant texts (captions, messages, column titles)
// that windows, dialogs and services read by slot number. Slots 50 to 252 are filled once at
// start-up, before the disk scan, so every message box of the scan carries its words and the
// shared message box its caption (slot 252, "Error!"). Slots not filled stay null.
#pragma once

constexpr int kUiTextSlots = 253;
constexpr int kUiTextErrorCaption = 252;
constexpr int kUiTextInvalidDiskId = 244;
constexpr int kUiTextOutOfMemory = 249;
constexpr int kUiTextBpbStructureError = 197;
constexpr int kUiTextReadBpbError = 198;
constexpr int kUiTextReadFailed = 204;
constexpr int kUiTextInvalidHandle = 207;
constexpr int kUiTextInvalidSourceHandle = 208;
constexpr int kUiTextInvalidBytesPerSector = 216;
constexpr int kUiTextDeletePartitionError = 217;
constexpr int kUiTextLayoutFailed = 219;
constexpr int kUiTextInfoCaption = 250;
constexpr int kUiTextLastAccessTime = 77;
constexpr int kUiTextModifiedTime = 78;
constexpr int kUiTextCreatedTime = 79;
constexpr int kUiTextDiskWriteProtected = 94;
constexpr int kUiTextGptNotSupported = 99;
constexpr int kUiTextPleaseClickNext = 100;
constexpr int kUiTextScanningRange = 112;
constexpr int kUiTextNext = 116;
constexpr int kUiTextFinish = 119;
constexpr int kUiTextInvalidArguments = 212;
constexpr int kUiTextSelectSearchRange = 235;
constexpr int kUiTextInvalidFileFormat = 245;
// The state of a volume found on a disk whose partition table was not read: neither lost nor
// known to exist.
constexpr int kUiTextFound = 191;

extern const char* UiText[kUiTextSlots];

// Stores the texts of slots 50 to 252. Every language gives the same English texts. Returns 0.
int InitUiTextTable(int language);
// Reads the registry value "language" under HKLM\SOFTWARE\drovanel: 0 to 3, 0 for anything else.
int ReadLanguageSetting();
// The text of a slot, or "" for a slot that is null or out of range.
const char* UiTextOrEmpty(int slot);
