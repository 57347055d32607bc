#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string>

namespace torvela {

// How a picture of w × h pixels becomes the agent's square photo: scaled so that its short side is
// 300 pixels (each side truncated to a whole number), then the middle band of the long side kept.
// The band is 300 or 301 pixels long (301 when the excess is odd).
struct AvatarGeometry {
    long long scaledWidth = 0;
    long long scaledHeight = 0;
    long long left = 0; // the band kept from the scaled picture
    long long top = 0;
    long long width = 0;
    long long height = 0;
};
AvatarGeometry avatarGeometry(long long width, long long height);

// "avatar_" + agent id + ".jpg"
std::string avatarFileName(long long agentId);

// Reads `image` (JPEG, PNG, WebP, GIF, TIFF), converts it to RGB, scales it with libvips' bicubic
// kernel and crops it as avatarGeometry says, and saves it as a JPEG of quality 75 named
// avatarFileName(agentId) in `folder`, replacing a file of that name (also when it is `image`
// itself). libvips computes only the band that is kept, reading the source as a stream, so memory
// stays small for any shape or size. Returns the written file. Errors: a negative agent id, a file
// that is not an image (Spanish message for the agent), a file that cannot be written.
Result<std::filesystem::path> makeAvatar(const std::filesystem::path& image, const std::filesystem::path& folder,
                                         long long agentId);

} // namespace torvela
