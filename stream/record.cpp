// Names of planes, choices and states, and the record's CSV and JSON forms.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "text.h"
#include "vzstream.h"

namespace {

// Turns records into CSV or JSON lines, one per plane, and maps planes, choices and states to
// names. Both writers send each plane through fields_of, which formats the values with that form's
// own words for yes, no and none, then append a line to a string that copy_out receives with the
// caller's buffer. The name tables are indexed by enum value, so their order must follow the
// enums; the lookups answer "?" for a value out of range.
const char *const kPlaneNames[VZS_MAX_PLANES] = {"y", "u", "v"};
const char *const kChoiceNames[] = {"y", "u", "v", "all"};
const char *const kRestartNames[] = {"continued", "started", "resized", "reformatted"};
const char *const kStateNames[] = {"measured", "too-small", "failed"};

// The fields of one plane's line, as text; "" stands for none.
struct Fields {
    char frame[24], pts[32], level[16], sigma[24], samples[16], dx[16], dy[16], confidence[24];
    // These point at the strings given to fields_of, which must outlive the Fields; the writers
    // pass literals.
    const char *settled, *aligned;
};

// The word for none stands in for a missing time, sigma or shift, so a reader can tell it from a
// measured zero.
Fields fields_of(const vzs_record_t &r, const vzs_plane_record_t &p, const char *yes,
                 const char *no, const char *none) {
    Fields f;
    std::snprintf(f.frame, sizeof f.frame, "%lld", static_cast<long long>(r.frame));
    if (r.has_time)
        std::snprintf(f.pts, sizeof f.pts, "%.6f", r.time);
    else
        std::snprintf(f.pts, sizeof f.pts, "%s", none);
    std::snprintf(f.level, sizeof f.level, "%ld", static_cast<long>(p.level));
    if (p.has_estimate)
        std::snprintf(f.sigma, sizeof f.sigma, "%.4f", p.sigma);
    else
        std::snprintf(f.sigma, sizeof f.sigma, "%s", none);
    std::snprintf(f.samples, sizeof f.samples, "%ld", static_cast<long>(p.samples));
    // The four shift fields stand or fall together: without a measured shift, aligned is none
    // rather than no, which would claim that a shift was found.
    if (p.has_shift && p.state == VZS_MEASURED) {
        std::snprintf(f.dx, sizeof f.dx, "%ld", static_cast<long>(p.dx));
        std::snprintf(f.dy, sizeof f.dy, "%ld", static_cast<long>(p.dy));
        std::snprintf(f.confidence, sizeof f.confidence, "%.4f", p.confidence);
        f.aligned = p.aligned ? yes : no;
    } else {
        std::snprintf(f.dx, sizeof f.dx, "%s", none);
        std::snprintf(f.dy, sizeof f.dy, "%s", none);
        std::snprintf(f.confidence, sizeof f.confidence, "%s", none);
        f.aligned = none;
    }
    f.settled = p.settled ? yes : no;
    return f;
}

// Appends printf output to out; the length grows even when it no longer fits.
void append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void append(std::string &out, const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// A text as a CSV field: quoted when it holds a comma, a quote or a newline.
std::string csv_text(const char *s) {
    // Text with none of these characters goes out bare; otherwise inner quotes are doubled, so a"b
    // becomes "a""b".
    if (!std::strpbrk(s, ",\"\n\r")) return s;
    std::string q = "\"";
    for (const char *c = s; *c; c++) q += *c == '"' ? std::string("\"\"") : std::string(1, *c);
    return q + "\"";
}

} // namespace

extern "C" {

const char *vzs_plane_name(int plane) {
    return plane >= 0 && plane < VZS_MAX_PLANES ? kPlaneNames[plane] : "?";
}

const char *vzs_plane_choice_name(vzs_plane_choice_t choice) {
    return choice >= VZS_PLANE_Y && choice <= VZS_PLANE_ALL ? kChoiceNames[choice] : "?";
}

int vzs_plane_choice_find(const char *name) {
    // A null name ends the loop at once and gives -1, as an unknown one does. The match is exact,
    // including case.
    for (int i = VZS_PLANE_Y; name && i <= VZS_PLANE_ALL; i++)
        if (!std::strcmp(kChoiceNames[i], name)) return i;
    return -1;
}

// Fills planes with the indices chosen and returns how many; on 0 the array is left untouched. A
// single choice doubles as its plane index, so v, which is 2, gives 0 for a stream of one or two
// planes, while all gives 0, 1 for two.
int vzs_plane_select(vzs_plane_choice_t choice, int n_planes, int planes[VZS_MAX_PLANES]) {
    if (n_planes > VZS_MAX_PLANES) n_planes = VZS_MAX_PLANES;
    if (choice == VZS_PLANE_ALL) {
        for (int i = 0; i < n_planes; i++) planes[i] = i;
        return n_planes > 0 ? n_planes : 0;
    }
    if (choice < VZS_PLANE_Y || choice > VZS_PLANE_V || static_cast<int>(choice) >= n_planes)
        return 0;
    planes[0] = static_cast<int>(choice);
    return 1;
}

const char *vzs_restart_name(vzs_restart_t restart) {
    return restart >= VZS_CONTINUED && restart <= VZS_REFORMATTED ? kRestartNames[restart] : "?";
}

const char *vzs_plane_state_name(vzs_plane_state_t state) {
    return state >= VZS_MEASURED && state <= VZS_FAILED ? kStateNames[state] : "?";
}

const char *vzs_csv_header(void) {
    // The names must stay in the order of the fields that vzs_record_csv prints. That function
    // does not write this line itself.
    return "frame,pts,plane,level,sigma,settled,samples,aligned,dx,dy,confidence,state,restart,"
           "error\n";
}

// The lines of one record share its frame, time and restart. A null record or one without planes
// makes an empty text, which still goes through copy_out.
int vzs_record_csv(const vzs_record_t *r, char *buf, size_t size) {
    std::string text;
    for (int i = 0; r && i < r->n_planes; i++) {
        const vzs_plane_record_t &p = r->planes[i];
        // Missing values become empty fields, so the number of commas stays the same on every
        // line.
        const Fields f = fields_of(*r, p, "1", "0", "");
        append(text, "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", f.frame, f.pts,
               vzs_plane_name(p.plane), f.level, f.sigma, f.settled, f.samples, f.aligned, f.dx,
               f.dy, f.confidence, vzs_plane_state_name(p.state), vzs_restart_name(r->restart),
               csv_text(p.error).c_str());
    }
    return vz::stream::copy_out(text, buf, size);
}

int vzs_record_json(const vzs_record_t *r, char *buf, size_t size) {
    std::string text;
    for (int i = 0; r && i < r->n_planes; i++) {
        const vzs_plane_record_t &p = r->planes[i];
        // These words are JSON literals, which is why the format leaves their fields unquoted and
        // quotes just the names.
        const Fields f = fields_of(*r, p, "true", "false", "null");
        // Each plane is an object on a line of its own, with no enclosing array. The error goes in
        // without quotes, so json_text has to supply them, and an empty error becomes null. The
        // temporary string lives until append returns.
        append(text,
               "{\"frame\":%s,\"pts\":%s,\"plane\":\"%s\",\"level\":%s,\"sigma\":%s,"
               "\"settled\":%s,\"samples\":%s,\"aligned\":%s,\"dx\":%s,\"dy\":%s,"
               "\"confidence\":%s,\"state\":\"%s\",\"restart\":\"%s\",\"error\":%s}\n",
               f.frame, f.pts, vzs_plane_name(p.plane), f.level, f.sigma, f.settled, f.samples,
               f.aligned, f.dx, f.dy, f.confidence, vzs_plane_state_name(p.state),
               vzs_restart_name(r->restart),
               p.error[0] ? vz::stream::json_text(p.error).c_str() : "null");
    }
    return vz::stream::copy_out(text, buf, size);
}

} // extern "C"
