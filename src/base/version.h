// The program's version, one number for the three programs (CMakeLists.txt)
// and the commit it was built from when the tree was a git checkout.
#pragma once

namespace velmora::base {

// "0.2.0 (git abcdef1)", or "0.2.0" when built outside a git checkout.
const char* VersionText();

}  // namespace velmora::base
