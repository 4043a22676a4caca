#pragma once
// The picture codec module (codec/abi.h), loaded at the first picture instead of at start: the
// process links no libvips, so its libraries (about 11 MB resident) stay out of an idle service.
// It is found only beside the running executable (/proc/self/exe), never through the
// environment or the working directory.
#include <string>

#include "codec/abi.h"
#include "core/error.hpp"

namespace nookery::images {

inline constexpr const char* kCodecFile = "nookery-pictures.so";

// The started codec. Loaded once and kept for the life of the process; until a load succeeds,
// every call tries again and logs why it failed, and the caller gets
// "image: the picture codec is not available".
Result<const nk_codec*> Codec();

// Where Codec looks: the executable's directory joined with kCodecFile.
Result<std::string> CodecPath();

}  // namespace nookery::images
