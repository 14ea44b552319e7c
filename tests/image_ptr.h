/* SPDX-License-Identifier: BSD-2-Clause */
// The owning image pointer of the test suites: the one the program and the
// module use.
#ifndef VUZUDOVU_TESTS_IMAGE_PTR_H
#define VUZUDOVU_TESTS_IMAGE_PTR_H

#include "vzimage.hpp"

namespace vz::test {

using Image = vz::ImagePtr;

} // namespace vz::test

#endif
