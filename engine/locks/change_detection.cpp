// Change detection through the data header's UpdateStamp.
#include "engine/locks/change_detection.h"

namespace larder {

bool PerformChangeDetection(TLarderChangeDetectionTarget& Target) {
    if (!Target.DataHeaderChanged())
        return false;
    Target.FreeDataBuffers();
    Target.RefreshIndexFile();
    if (Target.HasOpenBlobFile())
        Target.RefreshBlobFile();
    return true;
}

} // namespace larder
