// SPDX-License-Identifier: BSD-2-Clause
// The table's text form. Every field with its name and range lives in the
// tables below, which the parser checks against; the writer writes the same
// fields in the same order.
#include "table.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vz::grain {
namespace {

// Compared as a whole word: the first non-empty line must hold this and nothing else, so a header
// followed by anything on the same line is refused.
constexpr std::string_view kHeader = "filmgrn1";
// The three arrays below are indexed by Plane, so their order must stay kY, kCb, kCr.
constexpr int kPlaneTagCount = kPlanes;
constexpr const char *kScalingTags[kPlaneTagCount] = {"sY", "sCb", "sCr"};
constexpr const char *kCoeffTags[kPlaneTagCount] = {"cY", "cCb", "cCr"};
constexpr const char *kPointCountNames[kPlaneTagCount] = {"num_y_points", "num_cb_points",
                                                          "num_cr_points"};

// Both bounds are inclusive. The name is what a Fault reports as its field.
struct FieldDef {
    const char *name;
    int64_t lo, hi;
};

// The E line: time range, whether to apply grain, the seed, whether
// parameters follow.
constexpr FieldDef kEntryFields[] = {
    {"start_time", 0, INT64_MAX}, {"end_time", 1, INT64_MAX}, {"apply_grain", 0, 1},
    {"random_seed", 0, 65535},    {"update_parms", 0, 1},
};
// Also the count of numbers an E line must carry. entry() and write_table() handle these fields by
// position, so a field added to the table needs a matching change in both.
constexpr int kEntryFieldCount = sizeof kEntryFields / sizeof kEntryFields[0];

// The p line, in its order; the members of Entry they fill are listed in
// params_of below, in the same order.
constexpr FieldDef kParamFields[] = {
    {"ar_coeff_lag", 0, kMaxArLag},
    {"ar_coeff_shift", kMinArShift, kMaxArShift},
    {"grain_scale_shift", 0, kMaxGrainScaleShift},
    {"scaling_shift", kMinScalingShift, kMaxScalingShift},
    {"chroma_scaling_from_luma", 0, 1},
    {"overlap_flag", 0, 1},
    {"cb_mult", 0, 255},
    {"cb_luma_mult", 0, 255},
    {"cb_offset", 0, 511},
    {"cr_mult", 0, 255},
    {"cr_luma_mult", 0, 255},
    {"cr_offset", 0, 511},
};
// Sizes the pointer array in params_of. A field added above without its pointer there would
// compile and leave a null pointer at the end, which the parser and the writer would both
// dereference.
constexpr int kParamFieldCount = sizeof kParamFields / sizeof kParamFields[0];

// E is deduced as Entry or const Entry, so one list serves both directions: the parser gets int
// pointers to store through, the writer const int pointers to read. They point into e and are
// valid only while it lives.
template <typename E>
auto params_of(E &e) {
    struct Refs {
        decltype(&e.ar_coeff_lag) at[kParamFieldCount];
    };
    return Refs{{&e.ar_coeff_lag, &e.ar_coeff_shift, &e.grain_scale_shift, &e.scaling_shift,
                 &e.chroma_scaling_from_luma, &e.overlap_flag, &e.cb_mult, &e.cb_luma_mult,
                 &e.cb_offset, &e.cr_mult, &e.cr_luma_mult, &e.cr_offset}};
}

// One line cut into whitespace-separated words.
struct Line {
    // Counted from 1 over all lines of the text, blank ones included, so that a fault names the
    // line an editor shows.
    int number = 0;
    std::vector<std::string_view> words;
};

// Taking '\r' as a space lets text with CRLF line ends parse like text with plain newlines.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    int number = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view s = text.substr(pos, end - pos);
        number++;
        Line line;
        line.number = number;
        for (size_t i = 0; i < s.size();) {
            while (i < s.size() && is_space(s[i])) i++;
            size_t j = i;
            while (j < s.size() && !is_space(s[j])) j++;
            // Spaces at the end of a line leave i and j equal. Without this test they would add an
            // empty word and upset the count of numbers.
            if (j > i) line.words.push_back(s.substr(i, j - i));
            i = j;
        }
        // Dropping lines without words guarantees that words[0] exists, which take() and run()
        // rely on.
        if (!line.words.empty()) lines.push_back(line);
        // When no newline was left, end is text.size(), so this steps past it and ends the loop.
        pos = end + 1;
    }
    return lines;
}

// A descent through the lines with a single cursor, next_. A step that fails records the fault and
// returns false or nullptr, and its callers return at once, so the fault kept is the first one.
class Parser {
public:
    explicit Parser(std::string_view text) : lines_(split_lines(text)) {}

    // The table must arrive empty, because an empty entry list is how entry() learns that it reads
    // the first entry. An entry is appended only once it has parsed completely. A header with
    // nothing after it is a valid table of no entries.
    bool run(Table *table) {
        if (lines_.empty() || lines_[0].words.size() != 1 || lines_[0].words[0] != kHeader)
            return fail(lines_.empty() ? 1 : lines_[0].number, "",
                        "expected the header \"filmgrn1\"");
        next_ = 1;
        int64_t previous_end = 0;
        while (next_ < lines_.size()) {
            Entry e;
            if (!entry(&e, previous_end, table->entries.empty())) return false;
            previous_end = e.end;
            table->entries.push_back(std::move(e));
        }
        return true;
    }

    Fault fault;

private:
    bool fail(int line, std::string field, std::string message) {
        fault.line = line;
        fault.field = std::move(field);
        fault.message = std::move(message);
        return false;
    }

    // The next line, which must carry tag and exactly count numbers after
    // it (count < 0: any number).
    const Line *take(const char *tag, int count, const char *what) {
        const int last = lines_.empty() ? 1 : lines_.back().number;
        if (next_ >= lines_.size()) {
            fail(last + 1, "",
                 std::string("the table ends where ") + what + " (\"" + tag + "\") is expected");
            return nullptr;
        }
        // The pointer returned stays valid while further lines are taken, since lines_ does not
        // change after construction.
        const Line &l = lines_[next_++];
        if (l.words[0] != tag) {
            fail(l.number, "",
                 std::string("expected ") + what + " (\"" + tag + "\"), found \"" +
                     std::string(l.words[0]) + "\"");
            return nullptr;
        }
        const int have = static_cast<int>(l.words.size()) - 1;
        if (count >= 0 && have != count) {
            fail(l.number, "",
                 std::string("\"") + tag + "\" takes " + std::to_string(count) +
                     " numbers, found " + std::to_string(have));
            return nullptr;
        }
        return &l;
    }

    // Word i (1-based after the tag) of line l as an integer in [lo, hi].
    bool number(const Line &l, size_t i, const char *name, int64_t lo, int64_t hi, int64_t *out) {
        // strtoll needs a terminated string, which a view into the text does not give.
        const std::string word(l.words[i]);
        // strtoll alone would accept a leading "+" and stop quietly at the "a" of "12a". The
        // search starts after a leading minus sign, so "-5" passes, but a lone "-" leaves nothing
        // to search and needs its own test.
        const bool digits =
            !word.empty() &&
            word.find_first_not_of("0123456789", word[0] == '-') == std::string::npos &&
            word != "-";
        // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE
        // would otherwise be taken for this word's.
        errno = 0;
        char *end = nullptr;
        const long long v = digits ? std::strtoll(word.c_str(), &end, 10) : 0;
        if (!digits || errno == ERANGE)
            return fail(l.number, name, "expected an integer, found \"" + word + "\"");
        if (v < lo || v > hi)
            return fail(l.number, name,
                        word + " is out of range " + std::to_string(lo) + ".." +
                            std::to_string(hi));
        *out = v;
        return true;
    }

    bool entry(Entry *e, int64_t previous_end, bool first) {
        const Line *l = take("E", kEntryFieldCount, "an entry");
        if (!l) return false;
        int64_t v[kEntryFieldCount];
        for (int i = 0; i < kEntryFieldCount; i++) {
            const FieldDef &f = kEntryFields[i];
            if (!number(*l, i + 1, f.name, f.lo, f.hi, &v[i])) return false;
        }
        e->start = v[0];
        e->end = v[1];
        e->apply_grain = static_cast<int>(v[2]);
        e->random_seed = static_cast<int>(v[3]);
        e->update = static_cast<int>(v[4]);
        // The range is half open, so equal times would make an entry that covers nothing.
        if (e->end <= e->start)
            return fail(l->number, "end_time",
                        "must be greater than start_time (" + std::to_string(e->start) + ")");
        // Entries follow each other without overlap and without a gap: the
        // encoder gives a frame between two entries no grain at all.
        if (!first && e->start < previous_end)
            return fail(l->number, "start_time",
                        std::to_string(e->start) +
                            ": the entry starts before the previous one ends (" +
                            std::to_string(previous_end) + ")");
        // With the test above, only start == previous_end is left: after an entry ending at 100,
        // both 99 and 101 are refused. The first entry may start at any time from 0.
        if (!first && e->start > previous_end)
            return fail(
                l->number, "start_time",
                std::to_string(e->start) + ": the entry starts after the previous one ends (" +
                    std::to_string(previous_end) + "), leaving the frames between without grain");
        // Such an entry is its E line alone. Its parameter members keep the defaults of Entry; the
        // values in force are not copied from the entry before.
        if (!e->update) {
            if (first)
                return fail(l->number, "update_parms",
                            "must be 1 in the first entry: there are no parameters to keep");
            return true;
        }

        // This line has to be read before the others: points() looks at chroma_scaling_from_luma
        // and coeffs() takes its expected count from ar_coeff_lag.
        if (!(l = take("p", kParamFieldCount, "the parameters"))) return false;
        auto refs = params_of(*e);
        for (int i = 0; i < kParamFieldCount; i++) {
            const FieldDef &f = kParamFields[i];
            int64_t x;
            if (!number(*l, i + 1, f.name, f.lo, f.hi, &x)) return false;
            *refs.at[i] = static_cast<int>(x);
        }
        // Luma goes first and Cb before Cr, because the checks in points() for a chroma plane read
        // the points already stored for the earlier planes.
        for (int p = 0; p < kPlanes; p++)
            if (!points(e, p)) return false;
        for (int p = 0; p < kPlanes; p++)
            if (!coeffs(e, p)) return false;
        return true;
    }

    bool points(Entry *e, int p) {
        // The length of this line depends on its own first number, so take() is given no count and
        // the length is checked here.
        const Line *l = take(kScalingTags[p], -1, "a scaling function");
        if (!l) return false;
        if (l->words.size() < 2)
            return fail(l->number, kPointCountNames[p], "the number of points is missing");
        const int max_points = p == kY ? kMaxLumaPoints : kMaxChromaPoints;
        int64_t n;
        if (!number(*l, 1, kPointCountNames[p], 0, max_points, &n)) return false;
        // The tag, the count and n pairs: "sY 2 0 20 255 40" has 2 + 2 x 2 = 6 words.
        if (l->words.size() != static_cast<size_t>(2 + 2 * n))
            return fail(l->number, "",
                        std::string("\"") + kScalingTags[p] + " " + std::to_string(n) +
                            "\" takes " + std::to_string(2 * n) +
                            " numbers after the count, found " +
                            std::to_string(l->words.size() - 2));
        if (p != kY && n > 0 && e->chroma_scaling_from_luma)
            return fail(l->number, kPointCountNames[p],
                        "must be 0 with chroma_scaling_from_luma set");
        // 4:2:0 video signals no chroma points without luma points, and
        // either both chroma planes' points or neither.
        if (p != kY && n > 0 && e->points[kY].empty())
            return fail(l->number, kPointCountNames[p],
                        "must be 0 when sY has no points (the rule of 4:2:0 video)");
        if (p == kCr && (n == 0) != e->points[kCb].empty())
            return fail(l->number, kPointCountNames[p],
                        "must be 0 exactly when num_cb_points is (the rule of 4:2:0 video)");
        // Below every pixel value, so that the first point may have x = 0.
        int64_t last_x = -1;
        for (int i = 0; i < n; i++) {
            const std::string xname = "point_" + std::to_string(i) + "_x";
            const std::string sname = "point_" + std::to_string(i) + "_scaling";
            int64_t x, s;
            // Point i has its x at word 2 + 2i and its scaling at 3 + 2i, so point 1 is words 4
            // and 5.
            if (!number(*l, 2 + 2 * i, xname.c_str(), 0, kMaxPixel, &x)) return false;
            if (x <= last_x)
                return fail(l->number, xname,
                            "must be greater than the previous point's x (" +
                                std::to_string(last_x) + ")");
            if (!number(*l, 3 + 2 * i, sname.c_str(), 0, kMaxScaling, &s)) return false;
            e->points[p].push_back({static_cast<int>(x), static_cast<int>(s)});
            last_x = x;
        }
        return true;
    }

    bool coeffs(Entry *e, int p) {
        // Lag 3 asks for 24 luma and 25 chroma coefficients. Lag 0 asks for none in luma, leaving
        // the tag alone on its line, and still for one in each chroma plane.
        const int n =
            p == kY ? luma_coeff_count(e->ar_coeff_lag) : chroma_coeff_count(e->ar_coeff_lag);
        const Line *l = take(kCoeffTags[p], n, "AR coefficients");
        if (!l) return false;
        for (int i = 0; i < n; i++) {
            const std::string name = std::string(kCoeffTags[p]) + "[" + std::to_string(i) + "]";
            int64_t c;
            if (!number(*l, 1 + i, name.c_str(), kMinCoeff, kMaxCoeff, &c)) return false;
            e->coeffs[p].push_back(static_cast<int>(c));
        }
        return true;
    }

    // Holds views into the text given to the constructor, which must outlive the parser.
    std::vector<Line> lines_;
    size_t next_ = 0;
};

void append_number(std::string *s, int64_t v) {
    *s += ' ';
    *s += std::to_string(v);
}

} // namespace

// The floor is taken once, on the exact product, so rounding does not build up from frame to
// frame. At 30000/1001, t / num reduces to 1001000 / 3, so a = 333666 and b = 2. Frame 2 gives 2 x
// 333666 + floor(4 / 3) = 667333.
int64_t frame_ticks(int64_t frame, int64_t num, int64_t den) {
    if (frame < 0 || num < 1 || den < 1 || num > INT32_MAX || den > INT32_MAX) return -1;
    // frame x t / num with t = den x 10^7 (below 2^55), both reduced by
    // their common divisor. With frame = q num + r and t = a num + b:
    // floor(frame t / num) = q t + r a + floor(r b / num), where r b stays
    // below num^2 < 2^62 and r a below t.
    int64_t t = den * kTicksPerSecond;
    // Euclid's algorithm: x ends as the common divisor, at least 1 because num is.
    int64_t x = t, y = num;
    while (y) {
        const int64_t m = x % y;
        x = y;
        y = m;
    }
    t /= x;
    num /= x;
    const int64_t q = frame / num, r = frame % num, a = t / num, b = t % num;
    int64_t whole = 0, ticks = 0;
    // Evaluated left to right, stopping at the first overflow, so no sum is built on a wrapped
    // value.
    if (__builtin_mul_overflow(q, t, &whole) || __builtin_add_overflow(whole, r * a, &ticks) ||
        __builtin_add_overflow(ticks, r * b / num, &ticks))
        return -1;
    return ticks;
}

std::string write_table(const Table &table) {
    std::string s(kHeader);
    s += '\n';
    for (const Entry &e : table.entries) {
        s += "E";
        for (int64_t v :
             {e.start, e.end, int64_t{e.apply_grain}, int64_t{e.random_seed}, int64_t{e.update}})
            append_number(&s, v);
        s += '\n';
        // Matches entry(), which expects no parameter lines after an E line whose update is 0.
        if (!e.update) continue;
        s += "\tp";
        const auto refs = params_of(e);
        for (int i = 0; i < kParamFieldCount; i++) append_number(&s, *refs.at[i]);
        s += '\n';
        for (int p = 0; p < kPlanes; p++) {
            s += '\t';
            s += kScalingTags[p];
            append_number(&s, static_cast<int64_t>(e.points[p].size()));
            for (const ScalingPoint &pt : e.points[p]) {
                append_number(&s, pt.x);
                append_number(&s, pt.scaling);
            }
            s += '\n';
        }
        for (int p = 0; p < kPlanes; p++) {
            s += '\t';
            s += kCoeffTags[p];
            // No count is written with the coefficients. The parser derives it from ar_coeff_lag,
            // so the text reads back only if each vector has exactly that length.
            for (int c : e.coeffs[p]) append_number(&s, c);
            s += '\n';
        }
    }
    return s;
}

// Either pointer may be null. *table is replaced on failure too, and *fault is left untouched on
// success. The entries hold numbers rather than views, so text need not outlive the call.
bool parse_table(std::string_view text, Table *table, Fault *fault) {
    Parser parser(text);
    Table t;
    const bool ok = parser.run(&t);
    if (!ok && fault) *fault = parser.fault;
    if (table) *table = std::move(t);
    return ok;
}

std::string describe(const Fault &fault) {
    std::string s = "line " + std::to_string(fault.line);
    if (!fault.field.empty()) s += ", field " + fault.field;
    return s + ": " + fault.message;
}

} // namespace vz::grain
