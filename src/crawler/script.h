// The in-page extraction script: the texts of Readability, Turndown and its
// GitHub-flavoured-Markdown plugin (from npm, embedded at build time) and our
// own extract.js, joined once when the process starts into `script`, one
// JavaScript expression whose value is {url, title, markdown}.
//
// All texts are fixed for the life of the process; read them from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::crawler {

std::string_view readabilityJS();  // declares Readability
std::string_view turndownJS();     // declares TurndownService
std::string_view gfmJS();          // declares turndownPluginGfm (with its plugin gfm)
std::string_view extractJS();      // one comment line and the function extract

// The PDF reader: pdf.js (from npm, embedded at build time; two ES modules)
// and our own pdf.js driver.
std::string_view pdfLibJS();     // pdfjs-dist's build/pdf.min.mjs
std::string_view pdfWorkerJS();  // its build/pdf.worker.min.mjs, which sets globalThis.pdfjsWorker
std::string_view pdfReaderJS();  // one comment line and the async function extractPdf

// One JavaScript expression, a promise, for a tab that shows a PDF: it reads
// the document's bytes, loads pdf.js from the two module texts (held as
// string literals, imported from blob: addresses) and returns
// extractPdf(...)'s value: {url, title, markdown}, {error} or {notPdf}.
// Reading pages stops after budget_ms milliseconds.
std::string pdfScript(int64_t budget_ms);

// "(() => {\n" readabilityJS "\n" turndownJS "\n" gfmJS "\n" extractJS
// "\nreturn extract();\n})()": an arrow function, called at once, in which the
// libraries' declarations stay local.
const std::string& script();

}  // namespace velmora::crawler
