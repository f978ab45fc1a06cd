#pragma once
// The custom icon of a spool folder in the user's file browser.

#include <string>

namespace tolvo::platform {

// Sets image as the icon of folder. Returns whether an icon was set; callers
// treat a false as harmless.
bool setFolderIcon(const std::string& folder, const std::string& image);

}  // namespace tolvo::platform
