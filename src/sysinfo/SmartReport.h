// The S.M.A.R.T. section of the system-information report: the IDE devices behind the first
// physical disk, their SMART enabling, IDENTIFY data and attributes with thresholds, as text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

// Status header (16 bytes) and data (512) of the three reads, and three spare bytes.
constexpr size_t kSmartOutputSize = 531;
extern uint8_t g_smartIdentifyBuffer[kSmartOutputSize];
extern uint8_t g_smartAttributeBuffer[kSmartOutputSize];
extern uint8_t g_smartThresholdBuffer[kSmartOutputSize];
extern const char* const g_smartAttributeNames[14];

std::string SysInfoReadSmart();
bool SysInfoSmartEnable(HANDLE drive, uint8_t* commandBlock, uint8_t* statusBlock, uint8_t position, DWORD* returned);
bool SysInfoSmartIdentify(HANDLE drive, uint8_t* commandBlock, uint8_t* output, uint8_t identifyCommand,
                          uint8_t position, DWORD* returned);
bool SysInfoSmartReadAttributes(HANDLE drive, uint8_t* commandBlock, uint8_t* output, uint8_t position);
bool SysInfoSmartReadThresholds(HANDLE drive, uint8_t* commandBlock, uint8_t* output, uint8_t position);
std::string SysInfoFormatIdentify(uint8_t* identify, const uint8_t* commandBlock, uint8_t identifyCommand,
                                  uint8_t enabledMask, uint8_t position);
std::string SysInfoFormatAttributes(const uint8_t* attributes, const uint8_t* thresholds, uint8_t position);
std::string SysInfoFormatIdeRegisters(const uint8_t* commandBlock);
void SysInfoSwapBytes(char* field, size_t length);
