// Screenshots: the scan-out as an 8-bit RGB PNG through libpng's simplified writer, made in
// memory so that the file is written whole by the one output writer.
#include <png.h>

#include <cstring>

#include "machine/display.h"
#include "machine/display_internal.h"

namespace machine::detail {

bool encodePng(const std::uint8_t* rgb24, std::vector<std::uint8_t>& png, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kScreenWidth;
    image.height = kScreenHeight;
    image.format = PNG_FORMAT_RGB;
    png.resize(PNG_IMAGE_PNG_SIZE_MAX(image));
    png_alloc_size_t size = png.size();
    const int ok = png_image_write_to_memory(&image, png.data(), &size, 0, rgb24, kScreenWidth * 3, nullptr);
    if (!ok && error) *error = image.message[0] ? image.message : "cannot make the PNG picture";
    png_image_free(&image);
    png.resize(ok ? static_cast<std::size_t>(size) : 0);
    return ok != 0;
}

} // namespace machine::detail
