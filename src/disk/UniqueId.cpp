// Unique ids of new disks and nodes; they are only ever compared for equality.
#include <cstdlib>
#include <ctime>

#include "disk/MyPartition.h"

uint64_t CMyPartition::NewUniqueId() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    GUID guid{};
    CoCreateGuid(&guid);
    uint32_t id = guid.Data1 - static_cast<uint32_t>(std::rand());
    return id;
}
