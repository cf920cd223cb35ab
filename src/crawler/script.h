// The in-page extraction script: the texts of Readability, Turndown and its
// GitHub-flavoured-Markdown plugin (from npm, embedded at build time) and our
// own extract.js, joined once when the process starts into `script`, one
// JavaScript expression whose value is {url, title, markdown}.
//
// All texts are fixed for the life of the process; read them from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::crawler {

std::string_view readabilityJS();  // declares Readability
std::string_view turndownJS();     // declares TurndownService
std::string_view gfmJS();          // declares turndownPluginGfm (with its plugin gfm)
std::string_view extractJS();      // one comment line and the function extract

// "(() => {\n" readabilityJS "\n" turndownJS "\n" gfmJS "\n" extractJS
// "\nreturn extract();\n})()": an arrow function, called at once, in which the
// libraries' declarations stay local.
const std::string& script();

}  // namespace velmora::crawler
