/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A report page as one self-contained HTML file: inline CSS, inline SVG
 * charts and a small inline script for sorting and filtering the table.
 * Nothing is fetched from anywhere, so the file can be mailed as it is.
 */
#ifndef VZ_REPORT_HTML_H
#define VZ_REPORT_HTML_H

#include "page.h"

#include <string>

namespace vz::report {

std::string render_html(const Page &page);

/* Text as a JSON string that is safe inside a <script> element: quotes,
 * backslashes and control characters escaped as JSON has them, and <, >, &,
 * U+2028 and U+2029 as \u escapes, so no text can end the script, open a
 * comment or end a line of it. */
std::string script_json(const std::string &text);

/* Text made safe inside HTML elements and attribute values. */
std::string escape_html(const std::string &text);

} // namespace vz::report

#endif
