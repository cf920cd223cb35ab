// Request interception: the answers to requests a tab's Fetch domain paused.
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/text.h"
#include "crawler/cdp/client.h"

namespace velmora::crawler::cdp {

namespace {

std::string Base64(std::string_view in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool GenericFileType(std::string_view type) {
  static const char* const kGeneric[] = {
      "application/octet-stream", "binary/octet-stream", "application/x-octet-stream",
      "application/binary", "application/unknown", "application/download",
      "application/x-download", "application/force-download"};
  for (const char* g : kGeneric) {
    if (type == g) return true;
  }
  return false;
}

bool PdfType(std::string_view type) {
  return type == "application/pdf" || type == "application/x-pdf" || type == "application/acrobat" ||
         type == "applications/vnd.pdf" || type == "text/pdf" || type == "text/x-pdf";
}

DocumentAnswer PdfDocumentAnswer(const Json& headers, bool downloads_are_files) {
  DocumentAnswer answer;
  if (!headers.is_array()) return answer;
  std::string type;
  for (const Json& h : headers) {
    if (!h.is_object() || !h.contains("name") || !h["name"].is_string()) continue;
    if (Lower(h["name"].get<std::string>()) != "content-type") continue;
    std::string value = h.contains("value") && h["value"].is_string() ? h["value"].get<std::string>() : "";
    type = Lower(base::TrimSpace(value.substr(0, value.find(';'))));
  }
  const bool html = type == "text/html" || type == "application/xhtml+xml";
  if (!PdfType(type) && !GenericFileType(type) && !(downloads_are_files && !html)) return answer;
  answer.kind = DocumentAnswer::kFilePage;
  answer.headers = Json::array();
  for (const Json& h : headers) {
    if (!h.is_object() || !h.contains("name") || !h["name"].is_string()) continue;
    const std::string name = Lower(h["name"].get<std::string>());
    if (name == "content-type" || name == "content-disposition" || name == "content-security-policy" ||
        name == "content-security-policy-report-only") {
      continue;
    }
    // The page of a file has a body of its own.
    if (name == "content-length" || name == "content-encoding" || name == "transfer-encoding") continue;
    answer.headers.push_back(h);
  }
  answer.headers.push_back({{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}});
  return answer;
}

void Client::OnRequestPaused(const std::string& session_id, const Json& params) {
  // Paused are the requests a session asked to refuse (Tab::Navigate's
  // fonts and media), which fail as if a blocker had stopped them, and
  // the responses of documents, which go on at once, a possible PDF
  // made readable (PdfDocumentAnswer).
  auto id = params.find("requestId");
  if (id != params.end() && id->is_string()) {
    auto code = params.find("responseStatusCode");
    if (code != params.end() && code->is_number_integer()) {
      DocumentAnswer answer;
      const int status = code->get<int>();
      auto h = params.find("responseHeaders");
      if (status >= 200 && status < 300 && h != params.end()) {
        bool downloads_are_files = false;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto it = sessions_.find(session_id);
          downloads_are_files = it != sessions_.end() && it->second->downloads_are_files;
        }
        answer = PdfDocumentAnswer(*h, downloads_are_files);
      }
      if (answer.kind == DocumentAnswer::kFilePage) {
        Notify(session_id, "Fetch.fulfillRequest",
               {{"requestId", *id}, {"responseCode", status}, {"responseHeaders", std::move(answer.headers)},
                {"body", Base64(kFilePageBody)}});
      } else {
        Notify(session_id, "Fetch.continueResponse", {{"requestId", *id}});
      }
    } else if (params.contains("responseErrorReason")) {
      Notify(session_id, "Fetch.continueRequest", {{"requestId", *id}});
    } else {
      Notify(session_id, "Fetch.failRequest", {{"requestId", *id}, {"errorReason", "BlockedByClient"}});
    }
  }
}

}  // namespace velmora::crawler::cdp
