/* SPDX-License-Identifier: BSD-2-Clause */
/* A C99 client that knows only the installed headers. */
#include <stdio.h>

#include <imgcore.h>
#include <noise.h>

/* Runs one estimate and one histogram peak lookup through the C API, then reports success by exit
   status 0. */
int main(void) {
    noise_t *noise = noise_create(0, NULL);
    ic_image_t *frame = ic_image_create(0, 0, 1, IC_TYPE_U8, 64, 48, 0);
    uint16_t hist[4] = {0, 0, 7, 0};
    int ok;
    if (!noise || !frame) return 1;
    /* && stops at the first failure, so the level is read only after noise_estimate has returned
       0. */
    ok = noise_estimate(noise, frame, NULL, 8) == 0 && noise_get_level(noise) == 0 &&
         noise_hist_peak(hist, 4, 16384) == 512;
    ic_image_delete(frame);
    noise_delete(noise);
    printf("%s\n", ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
