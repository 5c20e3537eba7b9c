#include "frontend/extract/restore_policy.h"

#include "frontend/platform/file_system.h"

namespace zarvo {

RestorePolicy RestorePolicy::of_this_process() {
    return RestorePolicy(platform::is_privileged(), platform::creation_mask());
}

}  // namespace zarvo
