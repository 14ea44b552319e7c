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

/* Text made safe inside HTML elements and attribute values. */
std::string escape_html(const std::string &text);

} // namespace vz::report

#endif
