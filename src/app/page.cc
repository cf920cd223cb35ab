#include "app/page.h"

#include <ctime>

#include "present/html.h"
#include "research/documents.h"
#include "research/report.h"
#include "research/research.h"

namespace velmora::app {

std::string ReportPage(const PageFacts& facts) {
  research::ReportPartsT parts = research::LastReportParts();
  if (!parts.written) return "";
  present::DocumentT doc;
  doc.task = facts.prompt;
  doc.written = std::time(nullptr);
  doc.costUSD = facts.totals.cost_usd;
  doc.recordCostUSD = facts.totals.record_cost_usd;
  doc.elapsed = facts.elapsed;
  doc.ratedPages = facts.totals.rated_pages;
  doc.skipped = facts.totals.skipped;
  doc.writerModel = parts.writerModel;
  doc.judgeModels = research::ModelsUsed("judge");
  doc.checkModels = research::ModelsUsed("check");
  doc.markdown = parts.markdown;
  for (const research::ResultWithJEVRatingT& r : parts.sources) {
    // Only the user's own documents have file:// addresses; a web page never does.
    const bool local = research::DocumentPath(r.Result.URL).has_value();
    doc.sources.push_back({r.Result.Title, r.Result.URL, r.JEVRating, local});
  }
  doc.checked = parts.checked;
  doc.check = std::move(parts.check);
  return present::RenderHTML(doc);
}

}  // namespace velmora::app
