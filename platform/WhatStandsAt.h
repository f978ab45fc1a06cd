#pragma once
// A name in a folder described for a line that a root step writes when it
// leaves something where it is: its kind and owner, never its content.

#include <string>

namespace tolvo::platform {

// "a link of uid 1001", "a folder of uid 0", ...; "gone meanwhile" when
// nothing stands at name in the folder dir any more. Follows no link.
std::string whatStandsAt(int dir, const std::string& name);

}  // namespace tolvo::platform
