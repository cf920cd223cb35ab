// The HTML page of the report the research just wrote: the research's
// pieces of it (research::LastReportParts, the models it used) and the
// front end's figures, rendered by present::RenderHTML. "" when the research
// wrote no report. Call it after the research has ended, from one thread.
#pragma once

#include <string>

#include "app/run.h"

namespace velmora::app {

std::string ReportPage(const PageFacts& facts);

}  // namespace velmora::app
