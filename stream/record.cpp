// SPDX-License-Identifier: BSD-2-Clause
// Names of planes, choices, states and errors, the copy of a plane, the record's field table and
// the record's CSV and JSON forms, both made from the table.
#include <cstdio>
#include <cstring>
#include <string>

#include "text.h"
#include "vzcsv.hpp"
#include "vzjson.hpp"
#include "vzstream.h"

namespace {

// Turns enum values into names and a per-plane record into text. One field table drives the CSV
// header, the CSV lines and the JSON lines: each walks the field ids in order, fetches a value
// with its validity flag, and formats it by the field's kind. Enum values index the name tables
// directly, so the order of entries must follow the enums. Lookups outside a table's range give
// "?", a null pointer or an invalid value. The plane copy and plane selection stand apart from the
// table and share no state with it.
const char *const kPlaneNames[VZS_MAX_PLANES] = {"y", "u", "v"};
// Read in both directions: by enum value for the name, and searched by name for the value.
const char *const kChoiceNames[] = {"y", "u", "v", "all"};
const char *const kRestartNames[] = {"continued", "started", "resized", "reformatted"};
const char *const kStateNames[] = {"measured", "too-small", "failed"};
const char *const kCodecNames[] = {"unknown", "lossless", "intra", "inter"};
// The size comes from the enum's count, so an error added there without a name here would leave a
// null pointer in the table.
const char *const kErrorNames[VZS_ERROR_COUNT] = {
    "none",     "no-memory",    "invalid-parameters", "invalid-channel",
    "bit-depth", "incompatible", "too-small",          "other"};

// Row n must describe the field whose id is n, since lookups and both writers index by id. The
// order of rows is also the order of CSV columns and JSON keys, so moving a row changes the
// output. A new field needs a row here and a case in value_of; a missing row would leave a null
// key for the header to read.
constexpr vzs_field_def_t kFields[VZS_FIELD_COUNT] = {
    {"frame", "frame", VZS_FIELD_INT, VZS_SCOPE_FRAME, VZS_NONE_NEVER, 0, "",
     "the frame's index, as the caller numbers it"},
    {"pts", "pts", VZS_FIELD_REAL, VZS_SCOPE_FRAME, VZS_NONE_WITHOUT_TIME, 6, "s",
     "the frame's time"},
    {"plane", "planes", VZS_FIELD_NAME, VZS_SCOPE_PLANE, VZS_NONE_NEVER, 0, "", "y, u or v"},
    {"level", "level", VZS_FIELD_INT, VZS_SCOPE_PLANE, VZS_NONE_NEVER, 0, "Q24",
     "the estimator's level after this frame; 0 while there is no estimate"},
    {"sigma", "sigma", VZS_FIELD_REAL, VZS_SCOPE_PLANE, VZS_NONE_UNTIL_ESTIMATE, 4,
     "pixel levels", "the temporal noise's standard deviation, from the level"},
    {"settled", "settled", VZS_FIELD_BOOL, VZS_SCOPE_PLANE, VZS_NONE_NEVER, 0, "",
     "the estimator has made as many estimates as its time constant"},
    {"samples", "samples", VZS_FIELD_INT, VZS_SCOPE_PLANE, VZS_NONE_NEVER, 0, "blocks",
     "new samples the estimator drew for this frame"},
    {"aligned", "aligned", VZS_FIELD_BOOL, VZS_SCOPE_PLANE, VZS_NONE_WITHOUT_SHIFT, 0, "",
     "compared with a motion-aligned reference"},
    {"dx", "dx", VZS_FIELD_INT, VZS_SCOPE_PLANE, VZS_NONE_WITHOUT_SHIFT, 0, "pixels",
     "the horizontal shift found, previous frame to this one"},
    {"dy", "dy", VZS_FIELD_INT, VZS_SCOPE_PLANE, VZS_NONE_WITHOUT_SHIFT, 0, "pixels",
     "the vertical shift found, previous frame to this one"},
    {"confidence", "confidence", VZS_FIELD_REAL, VZS_SCOPE_PLANE, VZS_NONE_WITHOUT_SHIFT, 4, "",
     "the shift's confidence, 0..1"},
    {"state", "state", VZS_FIELD_NAME, VZS_SCOPE_PLANE, VZS_NONE_NEVER, 0, "",
     "measured, too-small or failed"},
    {"restart", "restart", VZS_FIELD_NAME, VZS_SCOPE_FRAME, VZS_NONE_NEVER, 0, "",
     "continued, started, resized or reformatted"},
    {"error", "error", VZS_FIELD_TEXT, VZS_SCOPE_PLANE, VZS_NONE_WITHOUT_ERROR, 0, "",
     "why the plane failed"},
    {"sigma_fine", "sigma-fine", VZS_FIELD_REAL, VZS_SCOPE_PLANE, VZS_NONE_UNTIL_ESTIMATE, 4,
     "pixel levels", "the noise's standard deviation per pixel, pooled over flat tiles"},
    {"keyframe_sigma", "keyframe-sigma", VZS_FIELD_REAL, VZS_SCOPE_PLANE,
     VZS_NONE_WITHOUT_KEYFRAME, 4, "pixel levels",
     "on a keyframe of an inter-coded stream, the noise its pair across the keyframe reads"},
    {"keyframe_partner", "keyframe-partner", VZS_FIELD_INT, VZS_SCOPE_PLANE,
     VZS_NONE_WITHOUT_KEYFRAME, 0, "", "the frame that keyframe pair compared the keyframe with"},
};

// A value that is none, or one of each kind.
vzs_value_t none() { return vzs_value_t{0, 0, 0.0, ""}; }
vzs_value_t integer(int64_t v) { return vzs_value_t{1, v, 0.0, ""}; }
vzs_value_t real(double v) { return vzs_value_t{1, 0, v, ""}; }
vzs_value_t boolean(int v) { return vzs_value_t{1, v != 0, 0.0, ""}; }
// Keeps the pointer without copying the characters, so an error text taken from a record is good
// only as long as that record.
vzs_value_t text(const char *v) { return vzs_value_t{1, 0, 0.0, v}; }

// The flag alone is not enough: a plane that was not measured reads as none even if the flag is
// set.
bool has_keyframe(const vzs_plane_record_t &p) { return p.has_keyframe && p.state == VZS_MEASURED; }

// A measured plane's shift, when alignment gave one.
bool has_shift(const vzs_plane_record_t &p) { return p.has_shift && p.state == VZS_MEASURED; }

// Where each field's value and its validity live.
vzs_value_t value_of(const vzs_record_t &r, const vzs_plane_record_t &p, vzs_field_id_t id) {
    switch (id) {
    case VZS_FIELD_FRAME: return integer(r.frame);
    case VZS_FIELD_PTS: return r.has_time ? real(r.time) : none();
    case VZS_FIELD_PLANE: return text(vzs_plane_name(p.plane));
    case VZS_FIELD_LEVEL: return integer(p.level);
    // Validity follows the estimate's own flag, not the plane's state, and the level above stays a
    // valid 0 while sigma is none.
    case VZS_FIELD_SIGMA: return p.has_estimate ? real(p.sigma) : none();
    case VZS_FIELD_SETTLED: return boolean(p.settled);
    case VZS_FIELD_SAMPLES: return integer(p.samples);
    case VZS_FIELD_ALIGNED: return has_shift(p) ? boolean(p.aligned) : none();
    case VZS_FIELD_DX: return has_shift(p) ? integer(p.dx) : none();
    case VZS_FIELD_DY: return has_shift(p) ? integer(p.dy) : none();
    case VZS_FIELD_CONFIDENCE: return has_shift(p) ? real(p.confidence) : none();
    case VZS_FIELD_STATE: return text(vzs_plane_state_name(p.state));
    case VZS_FIELD_RESTART: return text(vzs_restart_name(r.restart));
    // An empty string stands for no error, so it becomes none: an empty CSV field and a JSON null.
    case VZS_FIELD_ERROR: return p.error[0] ? text(p.error) : none();
    case VZS_FIELD_SIGMA_FINE: return p.has_fine ? real(p.sigma_fine) : none();
    case VZS_FIELD_KEYFRAME_SIGMA: return has_keyframe(p) ? real(p.keyframe_sigma) : none();
    case VZS_FIELD_KEYFRAME_PARTNER: return has_keyframe(p) ? integer(p.keyframe_partner) : none();
    // Named in place of a default, so a compiler that warns of unhandled enum values can point out
    // a new field without a case.
    case VZS_FIELD_COUNT: break;
    }
    return none();
}

// A value as a CSV field: none empty, yes 1, no 0, free text quoted where
// it must be.
std::string csv_field(const vzs_field_def_t &f, const vzs_value_t &v) {
    if (!v.valid) return "";
    char number[48];
    switch (f.kind) {
    case VZS_FIELD_INT:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(v.integer));
        return number;
    case VZS_FIELD_REAL:
        // The table sets the decimals, so 2.5 in a field with four decimals is written as 2.5000.
        std::snprintf(number, sizeof number, "%.*f", f.decimals, v.real);
        return number;
    case VZS_FIELD_BOOL:
        return v.integer ? "1" : "0";
    // Written without quoting, which holds because the plane, state and restart names contain no
    // commas, quotes or line breaks. A new name must keep to that.
    case VZS_FIELD_NAME:
        return v.text;
    case VZS_FIELD_TEXT:
        return vz::csv::field(v.text);
    }
    return "";
}

// A value as JSON: none null.
void write_json(vz::json::Writer &w, const vzs_field_def_t &f, const vzs_value_t &v) {
    if (!v.valid) {
        w.null();
        return;
    }
    switch (f.kind) {
    case VZS_FIELD_INT: w.value(v.integer); break;
    case VZS_FIELD_REAL: w.number(v.real, f.decimals); break;
    // The comparison passes a bool and not the stored integer, so yes/no fields and numbers reach
    // the writer as different types.
    case VZS_FIELD_BOOL: w.value(v.integer != 0); break;
    case VZS_FIELD_NAME:
    case VZS_FIELD_TEXT: w.value(v.text); break;
    }
}

// The record's lines, one per plane: each field of the table in turn.
template <typename Line>
int record_lines(const vzs_record_t *r, char *buf, size_t size, Line line) {
    std::string out;
    // A null record or one without planes runs no pass, and the empty text still goes through
    // copy_out. The second bound keeps a too large n_planes inside the planes array.
    for (int i = 0; r && i < r->n_planes && i < VZS_MAX_PLANES; i++) line(out, i);
    return vz::stream::copy_out(out, buf, size);
}

} // namespace

extern "C" {

const char *vzs_plane_name(int plane) {
    // The fallback means callers always get a printable string, never null, even for a plane
    // number taken from outside.
    return plane >= 0 && plane < VZS_MAX_PLANES ? kPlaneNames[plane] : "?";
}

const char *vzs_plane_choice_name(vzs_plane_choice_t choice) {
    return choice >= VZS_PLANE_Y && choice <= VZS_PLANE_ALL ? kChoiceNames[choice] : "?";
}

int vzs_plane_choice_find(const char *name) {
    // The test on name sits in the loop condition, so a null name falls through to -1. The match
    // is exact and case-sensitive: "all" is found, "ALL" is not.
    for (int i = VZS_PLANE_Y; name && i <= VZS_PLANE_ALL; i++)
        if (!std::strcmp(kChoiceNames[i], name)) return i;
    return -1;
}

// Fills planes with the chosen plane numbers and returns how many were written. With three planes,
// the choice of all gives 0, 1, 2 and returns 3; choosing v on a single-plane picture returns 0
// and leaves planes untouched.
int vzs_plane_select(vzs_plane_choice_t choice, int n_planes, int planes[VZS_MAX_PLANES]) {
    // Must come before the loop below, as planes has room for VZS_MAX_PLANES entries only.
    if (n_planes > VZS_MAX_PLANES) n_planes = VZS_MAX_PLANES;
    if (choice == VZS_PLANE_ALL) {
        for (int i = 0; i < n_planes; i++) planes[i] = i;
        // A negative count writes nothing, and is returned as 0 rather than passed on.
        return n_planes > 0 ? n_planes : 0;
    }
    if (choice < VZS_PLANE_Y || choice > VZS_PLANE_V || static_cast<int>(choice) >= n_planes)
        return 0;
    planes[0] = static_cast<int>(choice);
    return 1;
}

// Copies 8-bit samples into a new image that the caller owns. Steps are in bytes and signed: a
// negative row_step reads a bottom-up buffer whose origin is its top row, and a col_step of 2
// takes bytes 0, 2, 4 and so on from an interleaved row.
ic_image_t *vzs_plane_copy(const uint8_t *origin, ptrdiff_t row_step, ptrdiff_t col_step,
                           int32_t width, int32_t height) {
    if (!origin || width < 1 || height < 1) return nullptr;
    ic_image_t *image = ic_image_create(0, 0, 1, IC_TYPE_U8, width, height, 0);
    int32_t stride = 0;
    uint8_t *out = image ? ic_image_write_pixels_c(image, 0, &stride) : nullptr;
    // Reached both when no image was made and when its pixels could not be had; in the second case
    // the image must be released here, as nobody else holds it.
    if (!out) {
        ic_image_delete(image);
        return nullptr;
    }
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *row = origin + static_cast<ptrdiff_t>(y) * row_step;
        // Widened before multiplying, because y and stride are both 32-bit: row 49999 at a stride
        // of 50000 starts at byte 2499950000, past the 32-bit limit of 2147483647.
        uint8_t *to = out + static_cast<ptrdiff_t>(y) * stride;
        // Adjacent samples are copied a row at a time, not as one block, since the source step and
        // the image's stride may each differ from the width.
        if (col_step == 1)
            std::memcpy(to, row, static_cast<size_t>(width));
        else
            for (int32_t x = 0; x < width; x++) to[x] = row[static_cast<ptrdiff_t>(x) * col_step];
    }
    return image;
}

const char *vzs_restart_name(vzs_restart_t restart) {
    return restart >= VZS_CONTINUED && restart <= VZS_REFORMATTED ? kRestartNames[restart] : "?";
}

const char *vzs_plane_state_name(vzs_plane_state_t state) {
    return state >= VZS_MEASURED && state <= VZS_FAILED ? kStateNames[state] : "?";
}

const char *vzs_codec_class_name(vzs_codec_class_t c) {
    return c >= VZS_CODEC_UNKNOWN && c <= VZS_CODEC_INTER ? kCodecNames[c] : "?";
}

const char *vzs_error_name(vzs_error_t error) {
    // VZS_ERROR_COUNT is one past the last error, hence the strict bound here where the other
    // lookups include their last value.
    return error >= VZS_ERROR_NONE && error < VZS_ERROR_COUNT ? kErrorNames[error] : "?";
}

// The pointer leads into the constant table, so it stays good for the whole run and is not the
// caller's to free.
const vzs_field_def_t *vzs_field_info(vzs_field_id_t id) {
    return id >= 0 && id < VZS_FIELD_COUNT ? &kFields[id] : nullptr;
}

vzs_value_t vzs_field_value(const vzs_record_t *r, int i, vzs_field_id_t id) {
    // Here i is a position in the record, not a plane number: a record holding only v has it at
    // position 0. Frame fields also need a valid position, though they read the same at each one.
    if (!r || i < 0 || i >= r->n_planes || i >= VZS_MAX_PLANES || !vzs_field_info(id)) return none();
    return value_of(*r, r->planes[i], id);
}

const char *vzs_csv_header_of(int file_column) {
    // Built once, on the first call, and kept until exit, so the returned pointer needs no
    // freeing. The text begins frame,pts, and ends with a line break.
    static const std::string header = [] {
        std::string h;
        for (const vzs_field_def_t &f : kFields) h += std::string(h.empty() ? "" : ",") + f.key;
        return h + "\n";
    }();
    // Made from header, so it must be initialised after it.
    static const std::string with_file = "file," + header;
    return file_column ? with_file.c_str() : header.c_str();
}

const char *vzs_csv_header(void) {
    return vzs_csv_header_of(0);
}

// A non-null file adds a leading column, which lines up only with the header asked for with
// file_column set. A null file matches the plain header.
int vzs_record_csv_of(const vzs_record_t *r, const char *file, char *buf, size_t size) {
    return record_lines(r, buf, size, [r, file](std::string &out, int i) {
        if (file) out += vz::csv::field(file) + ",";
        for (int id = 0; id < VZS_FIELD_COUNT; id++) {
            const vzs_value_t v = vzs_field_value(r, i, static_cast<vzs_field_id_t>(id));
            // The comma goes before each field but the first. A value that is none still gets its
            // comma, so each line has as many columns as the header.
            out += (id ? "," : "") + csv_field(kFields[id], v);
        }
        out += '\n';
    });
}

int vzs_record_csv(const vzs_record_t *r, char *buf, size_t size) {
    return vzs_record_csv_of(r, nullptr, buf, size);
}

// Writes one complete object per plane, each on its own line, with no enclosing array.
int vzs_record_json_of(const vzs_record_t *r, const char *file, char *buf, size_t size) {
    return record_lines(r, buf, size, [r, file](std::string &out, int i) {
        vz::json::Writer w;
        w.begin_object();
        if (file) w.key("file").value(file);
        // Fields without a value are written as null and not left out, so each object carries the
        // same keys.
        for (int id = 0; id < VZS_FIELD_COUNT; id++)
            write_json(w.key(kFields[id].key), kFields[id],
                       vzs_field_value(r, i, static_cast<vzs_field_id_t>(id)));
        out += w.end_object().text() + "\n";
    });
}

int vzs_record_json(const vzs_record_t *r, char *buf, size_t size) {
    return vzs_record_json_of(r, nullptr, buf, size);
}

} // extern "C"
