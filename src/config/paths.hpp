#pragma once
// Where the service finds its files, relative to its working directory (build/bin of a build,
// run/bin of an install).
#include <string_view>

namespace nookery {

// The web client's built files, served as they are, and the stored pictures under files/.
inline constexpr std::string_view kPublicDir = "../../web/public";

}  // namespace nookery
