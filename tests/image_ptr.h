// An owning pointer to an imgcore image, for every test suite.
#ifndef VUZUDOVU_TESTS_IMAGE_PTR_H
#define VUZUDOVU_TESTS_IMAGE_PTR_H

#include <memory>

#include "imgcore.h"

namespace vz::test {

struct ImageDeleter {
    void operator()(ic_image_t *image) const { ic_image_delete(image); }
};
using Image = std::unique_ptr<ic_image_t, ImageDeleter>;

} // namespace vz::test

#endif
