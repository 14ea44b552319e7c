// SPDX-License-Identifier: BSD-2-Clause
// The synthesised grain of our table against that of aomenc's own estimate
// (--denoise-noise-level), on the clips of the round-trip test: per kind of
// grain, the worst relative error of sigma over the bands with enough
// samples, the errors of rho(1,0) and rho(0,1), and the sigma of chroma
// grain where the source chroma is clean. aomenc is run at each level and
// shown at its best (smallest worst band error). Prints a table; times
// nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "grain_clip.h"
#include "grain_e2e.h"
#include "vzgrain.h"

using namespace vz::grain::test;

namespace {

constexpr int kWidth = 640, kHeight = 360, kFrames = 10;
constexpr int64_t kEnoughSamples = 20000;
const int kLevels[] = {1, 2, 4, 6, 8, 10, 15, 20, 25, 30, 40, 50};

struct Score {
    double sigma = 0.0;      // of the synthesised luma grain
    double worst_band = 0.0; // relative
    double rho10 = 0.0, rho01 = 0.0;
    double chroma = 0.0; // sigma of chroma grain
    bool ok = false;
};

Score score(const Clip &clean, const Clip &noisy, const Decoded &d) {
    Score s;
    if (!d.error.empty()) return s;
    const GrainStats src = grain_stats(noisy, clean, clean, 0);
    const GrainStats syn = grain_stats(d.with_grain, d.without_grain, d.without_grain, 0);
    for (int b = 0; b < kBands; b++)
        if (src.bands[b].samples >= kEnoughSamples && syn.bands[b].samples >= kEnoughSamples)
            s.worst_band =
                std::max(s.worst_band, std::fabs(syn.bands[b].sigma / src.bands[b].sigma - 1.0));
    s.sigma = syn.sigma;
    s.rho10 = syn.rho10 - src.rho10;
    s.rho01 = syn.rho01 - src.rho01;
    for (int p = 1; p < VZG_PLANES; p++)
        s.chroma = std::max(s.chroma,
                            grain_stats(d.with_grain, d.without_grain, d.without_grain, p).sigma);
    s.ok = true;
    return s;
}

void print(const char *kind, const char *who, const Score &s) {
    std::printf("%-11s %-22s %8.1f%% %+9.3f %+9.3f %9.3f\n", kind, who, 100.0 * s.worst_band,
                s.rho10, s.rho01, s.chroma);
}

} // namespace

int main() {
    const std::vector<double> blur = {1.0, 2.0, 1.0};
    const GrainKind cases[] = {
        {"white", {{3.0, 0.0, {}}, {}, {}}},
        {"white6", {{6.0, 0.0, {}}, {}, {}}},
        {"correlated", {{4.0, 0.0, blur}, {}, {}}},
        {"brightness", {{1.0, 0.06, {}}, {}, {}}},
    };
    const std::string root = std::filesystem::temp_directory_path() / "vz_grain_bench";
    const Clip clean = clean_clip(kWidth, kHeight, kFrames);
    std::printf("%-11s %-22s %9s %9s %9s %9s\n", "grain", "table", "worst σ", "Δρ(1,0)", "Δρ(0,1)",
                "chroma σ");
    for (const GrainKind &grain : cases) {
        const Clip noisy = add_grain(clean, grain);
        const std::string dir = root + "/" + grain.name;
        std::filesystem::create_directories(dir);

        Profile profile;
        known_profile(grain, clean, &profile);
        char *table = nullptr;
        if (vzg_table_write(&profile.segment, 1, nullptr, &table, nullptr, 0) != VZG_OK) return 1;
        const std::string path = dir + "/ours.tbl";
        std::ofstream(path) << table;
        vzg_free(table);
        print(grain.name, "vuzudovu",
              score(clean, noisy, round_trip(clean, dir + "/ours", "--film-grain-table=" + path)));

        // aomenc estimates from the noisy clip itself.
        const std::string noisy_dir = dir + "/aom";
        std::filesystem::create_directories(noisy_dir);
        Score best;
        int best_level = 0;
        std::string by_level;
        for (int level : kLevels) {
            const Score s = score(clean, noisy,
                                  round_trip(noisy, noisy_dir + "/" + std::to_string(level),
                                             "--denoise-noise-level=" + std::to_string(level)));
            char text[32];
            std::snprintf(text, sizeof text, " %d:%.2f", level, s.sigma);
            by_level += text;
            if (s.ok && (!best.ok || s.worst_band < best.worst_band)) best = s, best_level = level;
        }
        const std::string who = "aomenc best (level " + std::to_string(best_level) + ")";
        print(grain.name, who.c_str(), best);
        std::printf("%-11s   aomenc's synthesised σ by level:%s (source %.2f)\n", grain.name,
                    by_level.c_str(), grain_stats(noisy, clean, clean, 0).sigma);
    }
    std::filesystem::remove_all(root);
    return 0;
}
