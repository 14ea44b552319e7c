/* SPDX-License-Identifier: BSD-2-Clause */
// The kernel table in use, for the entry points: one load per call. Until
// the first call it is a stand-in whose kernels make the choice and then
// forward to it, so the pointer is never null and needs no test.
//
// C++ only, and only for files built without vector instruction flags.
#ifndef VUZUDOVU_PXOPS_ACTIVE_H
#define VUZUDOVU_PXOPS_ACTIVE_H

#include <atomic>

#include "kernels.h"

PXO_HIDDEN extern std::atomic<const pxo_kernels *> pxo_active_table;

// Relaxed is enough: every table is a constant, so there is nothing to
// synchronise with, and each call reads the pointer once.
inline const pxo_kernels *pxo_active() {
    return pxo_active_table.load(std::memory_order_relaxed);
}

#endif
