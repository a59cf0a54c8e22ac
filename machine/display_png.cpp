// Screenshots: the scan-out as an 8-bit RGB PNG through libpng's simplified writer.
#include <png.h>

#include <cstring>

#include "machine/display.h"
#include "machine/display_internal.h"

namespace machine::detail {

bool writePng(const std::string& path, const std::uint8_t* rgb24, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kScreenWidth;
    image.height = kScreenHeight;
    image.format = PNG_FORMAT_RGB;
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb24, kScreenWidth * 3, nullptr);
    if (!ok && error) *error = image.message[0] ? image.message : "cannot write the PNG file";
    png_image_free(&image);
    return ok != 0;
}

} // namespace machine::detail
