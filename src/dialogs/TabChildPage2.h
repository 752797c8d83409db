// The "Partition Info" page of the properties dialog: file system and sector extent of the chosen
// partition, and a bar of the disk with the partition's band.
#pragma once

#include <QWidget>

#include <cstdint>

#include "platform/qt/Static.h"

extern uint64_t g_u64PropFirstSector;
extern uint64_t g_u64PropLastSector;
extern uint64_t g_u64PropSectorCount;
extern uint64_t g_u64PropDiskSectors;
// The file-system text of the last successful extent query.
extern char g_szPropFsText[512];

class CTabChildPage2 : public QWidget {
public:
    static constexpr int kIdd = 151;
    explicit CTabChildPage2(QWidget* parent = nullptr);
    void OnInitDialog();
    // The static with that id (1041 to 1048), null for any other.
    CStatic* Control(UINT id);
    // The partition's band on the disk bar, empty when the disk's size is unknown.
    CRect BandRect() const;
    CRect BarRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CStatic m_st1048, m_st1047, m_st1046, m_st1045, m_st1042, m_st1041, m_st1044, m_st1043;
};
