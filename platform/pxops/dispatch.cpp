// Choice of kernel table: which versions this build and processor offer,
// the pick made at first use (PXOPS_IMPL or the fastest), and switching.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kernels.h"
#include "pxops.h"

namespace {

constexpr int32_t kMaxOffers = 4;

struct Offers {
  const pxo_kernels *table[kMaxOffers];
  int32_t count;
};

Offers detect() {
  Offers o{};
  o.table[o.count++] = &pxo_kernels_c;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
#endif
#if defined(PXO_HAVE_SSE2)
  if (__builtin_cpu_supports("sse2")) o.table[o.count++] = &pxo_kernels_sse2;
#endif
#if defined(PXO_HAVE_AVX2)
  if (__builtin_cpu_supports("avx2")) o.table[o.count++] = &pxo_kernels_avx2;
#endif
#if defined(__ARM_NEON)
  o.table[o.count++] = &pxo_kernels_neon;  // the whole build assumes NEON
#endif
  return o;
}

// Thread-safe once: the processor is asked a single time.
const Offers &offers() {
  static const Offers o = detect();
  return o;
}

const pxo_kernels *find(const char *name) {
  if (!name) return nullptr;
  const Offers &o = offers();
  for (int32_t i = 0; i < o.count; i++)
    if (std::strcmp(o.table[i]->name, name) == 0) return o.table[i];
  return nullptr;
}

const pxo_kernels *initial_choice() {
  const pxo_kernels *k = find(std::getenv("PXOPS_IMPL"));
  if (k) return k;
  const Offers &o = offers();
  return o.table[o.count - 1];
}

std::atomic<const pxo_kernels *> g_active{nullptr};

const pxo_kernels *first_use() {
  static const pxo_kernels *const chosen = initial_choice();
  const pxo_kernels *expected = nullptr;
  // Fails harmlessly when pxo_set_impl got there first.
  g_active.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel);
  return g_active.load(std::memory_order_acquire);
}

}  // namespace

extern "C" const pxo_kernels *pxo_active(void) {
  const pxo_kernels *k = g_active.load(std::memory_order_acquire);
  return k ? k : first_use();
}

extern "C" const char *pxo_impl_name(int32_t index) {
  const Offers &o = offers();
  return index >= 0 && index < o.count ? o.table[index]->name : nullptr;
}

extern "C" int32_t pxo_set_impl(const char *name) {
  const pxo_kernels *k = find(name);
  if (!k) return PXO_EINVAL;
  g_active.store(k, std::memory_order_release);
  return PXO_OK;
}

extern "C" const char *pxo_get_impl(void) { return pxo_active()->name; }
