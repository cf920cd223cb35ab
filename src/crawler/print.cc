// Printing a page of our own (the report's HTML) to PDF in the shared
// browser.
#include <array>
#include <string>

#include "crawler/crawler.h"
#include "crawler/internal.h"

namespace velmora::crawler {

namespace {

// A 20-page report prints in a second or two; a huge one gets more.
constexpr auto kPrintTimeout = std::chrono::seconds(120);

// The page number at the foot of every page: small, grey, centred.
const char kFooter[] =
    "<div style=\"width:100%;font:8px system-ui,sans-serif;color:#666;text-align:center\">"
    "<span class=\"pageNumber\"></span> / <span class=\"totalPages\"></span></div>";

bool decodeBase64(const std::string& in, std::string* out) {
  static const auto value = [] {
    std::array<int, 256> v{};
    v.fill(-1);
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(abc[i])] = i;
    return v;
  }();
  out->clear();
  out->reserve(in.size() / 4 * 3);
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    int d = value[static_cast<unsigned char>(c)];
    if (d < 0) return false;
    buf = (buf << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((buf >> bits) & 0xFF));
    }
  }
  return true;
}

base::Error printOnce(const BrowserHandle& bctx, const std::string& html, std::string* pdf) {
  const base::Deadline deadline = base::After(kPrintTimeout);
  std::unique_ptr<cdp::Tab> tab;
  if (base::Error err = cdp::Tab::Open(bctx->client, deadline, &tab); err) return err;
  cdp::Client& c = *bctx->client;
  const std::string& session = tab->SessionId();
  // Our page needs no script; none may run in it.
  if (base::Error err = c.Call(session, "Emulation.setScriptExecutionDisabled", {{"value", true}}, deadline); err) {
    return err;
  }
  cdp::Json tree;
  if (base::Error err = c.Call(session, "Page.getFrameTree", cdp::Json::object(), deadline, &tree); err) return err;
  const cdp::Json* frame = tree.contains("frameTree") ? &tree["frameTree"]["frame"] : nullptr;
  if (frame == nullptr || !frame->contains("id") || !(*frame)["id"].is_string()) {
    return base::Error::New("Page.getFrameTree: kein rahmen");
  }
  if (base::Error err = c.Call(session, "Page.setDocumentContent",
                               {{"frameId", (*frame)["id"]}, {"html", html}}, deadline);
      err) {
    return err;
  }
  cdp::Json printed;
  if (base::Error err = c.Call(session, "Page.printToPDF",
                               {{"paperWidth", 8.27},  // A4 in inches
                                {"paperHeight", 11.69},
                                {"marginTop", 0.6},
                                {"marginBottom", 0.7},
                                {"marginLeft", 0.6},
                                {"marginRight", 0.6},
                                {"printBackground", true},
                                {"displayHeaderFooter", true},
                                {"headerTemplate", "<div></div>"},
                                {"footerTemplate", kFooter},
                                {"preferCSSPageSize", false}, {"generateTaggedPDF", true}, {"generateDocumentOutline", true}},
                               deadline, &printed);
      err) {
    return err;
  }
  auto data = printed.find("data");
  if (data == printed.end() || !data->is_string() || !decodeBase64(data->get<std::string>(), pdf) ||
      pdf->rfind("%PDF-", 0) != 0) {
    return base::Error::New("Page.printToPDF: keine pdf-daten");
  }
  return {};
}

}  // namespace

base::Error PrintPDF(const std::string& html, std::string* pdf) {
  pdf->clear();
  BrowserHandle bctx;
  if (base::Error err = browser(&bctx); err) return err;  // "chrome starten: ..."
  if (base::Error err = printOnce(bctx, html, pdf); err) {
    checkBrowser(bctx);
    pdf->clear();
    return base::Error::Wrap("pdf drucken", err);
  }
  return {};
}

}  // namespace velmora::crawler
