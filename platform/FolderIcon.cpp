#include "platform/FolderIcon.h"

namespace tolvo::platform {

// macOS keeps a folder's icon in the folder itself, set through the
// workspace; Linux file managers read it from each user's own metadata store,
// which a root process cannot write for that user. So on Linux nothing is set.
bool setFolderIcon(const std::string& /*folder*/, const std::string& /*image*/) { return false; }

}  // namespace tolvo::platform
