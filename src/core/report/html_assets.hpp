#pragma once
// The style sheet and the script of the HTML report, compiled in: the page is one file that a
// browser opens from disk, with nothing to fetch.
#include <string_view>

namespace kavro {

// Kind colours come separately, as rules ".kN{--c:COLOUR}".
extern const std::string_view kHtmlReportCss;
// Zoom (wheel), pan (drag), fit, and a row's click that zooms to its marker and highlights both.
extern const std::string_view kHtmlReportScript;

}  // namespace kavro
