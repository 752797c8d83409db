// The registry: a file-backed store at KORVALUNE_REGISTRY.
#include "platform/win32/layer_internal.h"

namespace win32::layer {

void ResetRegistry() {}

}  // namespace win32::layer
