// The system-information report: independent sections, each returning plain text with "\r\n"
// line ends and its failures written into that text.
#pragma once

#include <string>

std::string SysInfoGetIEVersion();
std::string SysInfoGetDiskGeometry();
std::string SysInfoGetVolumeSizes();
std::string SysInfoGetCDDrives();
std::string SysInfoGetMemory();
std::string SysInfoGetFreeMemory();
std::string SysInfoGetUserName();
std::string SysInfoGetComputerName();
std::string SysInfoGetCpuCount();
std::string SysInfoGetCpuClock();
std::string SysInfoGetCpuIds();
std::string SysInfoGetCpuName();
std::string SysInfoGetScreenResolution();
std::string SysInfoGetColorDepth();
std::string SysInfoGetOSName();
std::string SysInfoGetIPAddress();
std::string SysInfoGetSpecialFolder(const char* displayName, int csidl);
std::string SysInfoGetLastErrorText();
std::string SysInfoGetPartitionLayout();
