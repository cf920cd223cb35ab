// Test pages for the page fetcher's browser tests: one local web server on
// 127.0.0.1 (reachable as localhost too) with every page the tests load,
// including the saved real-world pages of testing/pages under
// /corpus/<name>/source.html.
//
// Pages() is created on first use and lives until the process ends; its
// handlers run on the server's own threads. Handlers that block (/hang,
// /slow) wait at most a minute, or until Release() is called.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/local_server.h"

#ifndef VELMORA_CORPUS_DIR
#error "VELMORA_CORPUS_DIR must name the corpus of saved pages"
#endif
#ifndef VELMORA_PDF_DIR
#error "VELMORA_PDF_DIR must name the folder of test PDFs"
#endif

namespace velmora::crawler::testpages {

// A gate the blocking handlers wait at.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;   // guarded by mu
  int inflight = 0;    // guarded by mu: /slow requests being answered
  int arrived = 0;     // guarded by mu: /slow requests seen
  int max_inflight = 0;

  void Reset() {
    std::lock_guard<std::mutex> l(mu);
    open = false;
    inflight = arrived = max_inflight = 0;
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
};

inline Gate& gate() {
  static Gate g;
  return g;
}

// How often each path under /res/ was asked for, since the last Reset.
struct Hits {
  std::mutex mu;
  std::map<std::string, int> count;  // guarded by mu

  void Reset() {
    std::lock_guard<std::mutex> l(mu);
    count.clear();
  }
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> l(mu);
    ++count[path];
  }
  int Of(const std::string& path) {
    std::lock_guard<std::mutex> l(mu);
    auto it = count.find(path);
    return it == count.end() ? 0 : it->second;
  }
};

inline Hits& hits() {
  static Hits h;
  return h;
}

// The request headers each path under /id/ came with, and what the page's
// script reported of its navigator, since the last Reset.
struct Seen {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::string>> headers;  // guarded by mu; names lower case
  std::string report;                                                 // guarded by mu

  void Reset() {
    std::lock_guard<std::mutex> l(mu);
    headers.clear();
    report.clear();
  }
  void Add(const httplib::Request& req) {
    std::lock_guard<std::mutex> l(mu);
    auto& h = headers[req.path];
    h.clear();
    for (const auto& [name, value] : req.headers) {
      std::string n = name;
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      h[n] = value;
    }
  }
  std::map<std::string, std::string> Of(const std::string& path) {
    std::lock_guard<std::mutex> l(mu);
    return headers[path];
  }
  std::string Report() {
    std::lock_guard<std::mutex> l(mu);
    return report;
  }
};

inline Seen& seen() {
  static Seen s;
  return s;
}

inline std::string Lorem(int chars, const std::string& word = "lorem ipsum dolor sit amet ") {
  std::string s;
  while (static_cast<int>(s.size()) < chars) s += word;
  s.resize(static_cast<size_t>(chars));
  return s;
}

inline std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream f(path, std::ios::binary);
  *ok = static_cast<bool>(f);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A small PDF written out by hand: one page (US letter) per text, the text
// in Helvetica at 12 pt in the page's middle, and after the pages a stream
// of padding bytes that nothing refers to, to make the file as large as a
// test needs (its cross-reference table comes last).
inline std::string MakePdf(const std::vector<std::string>& pages, size_t padding = 0) {
  std::vector<std::string> objects;  // object i + 1
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string text;
    for (char c : pages[i]) {
      if (c == '(' || c == ')' || c == '\\') text += '\\';
      text += c;
    }
    std::string content = "BT /F1 12 Tf 72 400 Td (" + text + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  if (padding > 0) {
    objects.push_back("<< /Length " + std::to_string(padding) + " >>\nstream\n" + std::string(padding, 'x') +
                      "\nendstream");
  }
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A PDF put together from objects given by hand, for the layouts that
// MakePdf does not write. Objects are numbered from 1 in the order added.
// Written plainly, in the order of `order` (every object once), with a
// cross-reference table at the end; or with object streams: every object
// that is no stream goes into one object stream, found through a
// cross-reference stream at the end.
struct PdfObjects {
  std::vector<std::string> bodies;  // object n is bodies[n - 1]

  int Add(std::string body) {
    bodies.push_back(std::move(body));
    return static_cast<int>(bodies.size());
  }
  static std::string Stream(const std::string& data, const std::string& entries = "") {
    return "<< /Length " + std::to_string(data.size()) + entries + " >>\nstream\n" + data + "\nendstream";
  }
  static bool IsStream(const std::string& body) { return body.find("\nstream\n") != std::string::npos; }

  // The data as a zlib stream (FlateDecode) of stored blocks: valid
  // deflate that any inflater reads, written without a compressor.
  static std::string Zlib(const std::string& data) {
    std::string out("\x78\x01", 2);
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
      a = (a + c) % 65521;
      b = (b + a) % 65521;
    }
    size_t at = 0;
    do {
      const size_t n = std::min<size_t>(65535, data.size() - at);
      out += static_cast<char>(at + n == data.size() ? 1 : 0);
      out += static_cast<char>(n & 0xff);
      out += static_cast<char>(n >> 8);
      out += static_cast<char>(~n & 0xff);
      out += static_cast<char>((~n >> 8) & 0xff);
      out.append(data, at, n);
      at += n;
    } while (at < data.size());
    const uint32_t sum = (b << 16) | a;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((sum >> shift) & 0xff);
    return out;
  }

  std::string Write(int root, const std::vector<int>& order, bool object_streams = false, bool flate = false) const {
    std::string out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets(bodies.size() + 1, 0);
    std::vector<std::pair<int, int>> packed(bodies.size() + 1, {0, 0});  // object stream, index
    std::string head, body;
    int in_stream = 0;
    const int stream_no = static_cast<int>(bodies.size()) + 1;
    for (int n : order) {
      const std::string& b = bodies[static_cast<size_t>(n - 1)];
      if (object_streams && !IsStream(b)) {
        head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
        body += b + "\n";
        packed[static_cast<size_t>(n)] = {stream_no, in_stream++};
        continue;
      }
      offsets[static_cast<size_t>(n)] = out.size();
      out += std::to_string(n) + " 0 obj\n" + b + "\nendobj\n";
    }
    if (!object_streams) {
      const size_t xref = out.size();
      out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
      for (size_t n = 1; n <= bodies.size(); ++n) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
        out += entry;
      }
      out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root " + std::to_string(root) +
             " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
      return out;
    }
    const size_t stream_at = out.size();
    out += std::to_string(stream_no) + " 0 obj\n" +
           Stream(flate ? Zlib(head + body) : head + body,
                  " /Type /ObjStm /N " + std::to_string(in_stream) + " /First " + std::to_string(head.size()) +
                      (flate ? " /Filter /FlateDecode" : "")) +
           "\nendobj\n";
    // The cross-reference stream: a type byte, four bytes of offset or
    // stream number, two of generation or index.
    const int xref_no = stream_no + 1;
    const size_t xref_at = out.size();
    std::string rows;
    auto row = [&rows](int type, size_t a, int b) {
      rows += static_cast<char>(type);
      for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((a >> shift) & 0xff);
      rows += static_cast<char>((b >> 8) & 0xff);
      rows += static_cast<char>(b & 0xff);
    };
    row(0, 0, 65535);
    for (size_t n = 1; n <= bodies.size(); ++n) {
      if (packed[n].first) row(2, static_cast<size_t>(packed[n].first), packed[n].second);
      else row(1, offsets[n], 0);
    }
    row(1, stream_at, 0);
    row(1, xref_at, 0);
    out += std::to_string(xref_no) + " 0 obj\n" +
           Stream(rows, " /Type /XRef /Size " + std::to_string(xref_no + 1) + " /W [1 4 2] /Root " +
                            std::to_string(root) + " 0 R") +
           "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
  }
};

// Text for a content stream: a string of PDF, its brackets and backslashes
// escaped.
inline std::string PdfString(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// Pages of Helvetica text as PDF objects: each page's lines, drawn with
// the text matrix given ("1 0 0 1" upright; the position follows) from the
// point (x, y) downwards by 16 units (in the text's own direction), and
// more entries of its dictionary ("/Rotate 90"). The page tree and the
// catalog are written last; padding (a stream nothing refers to) comes
// first or after the pages.
struct PdfPageSpec {
  std::vector<std::string> lines;
  std::string matrix = "1 0 0 1";
  double x = 72, y = 600;
  std::string extra;
  std::string raw;  // more content, drawn before the lines
};

inline std::string MakeLaidOutPdf(const std::vector<PdfPageSpec>& pages, size_t padding = 0,
                                  bool padding_first = false, bool object_streams = false) {
  PdfObjects o;
  std::vector<int> order;
  if (padding && padding_first) order.push_back(o.Add(PdfObjects::Stream(std::string(padding, 'x'))));
  const int font = o.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  order.push_back(font);
  const int tree = o.Add("");  // filled in below, written last
  std::string kids;
  for (const PdfPageSpec& p : pages) {
    // The lines go down the page as the text matrix turns "down".
    std::string content = p.raw + "BT /F1 12 Tf 16 TL " + p.matrix + " " + std::to_string(p.x) + " " +
                          std::to_string(p.y) + " Tm\n";
    for (const std::string& line : p.lines) content += PdfString(line) + " Tj T*\n";
    content += "ET";
    const int stream = o.Add(PdfObjects::Stream(content));
    const int page = o.Add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 612 792] " +
                           p.extra + " /Resources << /Font << /F1 " + std::to_string(font) +
                           " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
    order.push_back(stream);
    order.push_back(page);
    kids += std::to_string(page) + " 0 R ";
  }
  if (padding && !padding_first) order.push_back(o.Add(PdfObjects::Stream(std::string(padding, 'x'))));
  o.bodies[static_cast<size_t>(tree - 1)] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  const int root = o.Add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  order.push_back(tree);
  order.push_back(root);
  return o.Write(root, order, object_streams);
}

inline void Html(httplib::Response& res, const std::string& body) {
  res.set_content(body, "text/html; charset=utf-8");
}

inline void Routes(httplib::Server& s) {
  s.new_task_queue = [] { return new httplib::ThreadPool(48); };

  s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>A page</title><h1>Hello</h1><p>" + Lorem(600) + "</p>");
  });
  s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    Html(res, "<title>nope</title><p>There is nothing here.</p>");
  });
  s.Get("/missing-empty", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
  });
  s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    Html(res, "<p>oops</p>");
  });
  s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final?via=redirect", 302);
  });
  s.Get("/final", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Final</title><p>The final page after the redirect.</p>");
  });
  s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  s.Get("/typed", [](const httplib::Request& req, httplib::Response& res) {
    std::string ct = req.get_param_value("ct");
    if (ct == "application/xhtml+xml") {
      res.set_content(
          "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>X</title>"
          "</head><body><p>Hello from XHTML.</p></body></html>",
          ct);
    } else if (ct == "none") {
      res.body = "<p>A page sent without a content type.</p>";  // the browser sniffs it
    } else if (ct == "none-binary") {
      // Without a type, and no PDF: the browser sniffs a file and downloads it.
      res.body = std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + std::string(2000, '\x01');
    } else if (ct == "application/pdf") {
      res.set_content("%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n", ct);
    } else {
      res.set_content("Plain words in a plain file.\n", ct);
    }
  });
  s.Get("/download", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"data.zip\"");
    res.set_content(std::string(1000, 'x'), "application/zip");
  });
  // The test PDFs of testing/pdf, sent as ct says ("none": without a
  // type); attachment=1 sends them as a download.
  s.Get(R"(/pdf/([\w.-]+\.pdf))", [](const httplib::Request& req, httplib::Response& res) {
    hits().Add(req.path);
    bool ok = false;
    std::string body = ReadFile(std::string(VELMORA_PDF_DIR) + "/" + std::string(req.matches[1]), &ok);
    if (!ok) {
      res.status = 404;
      return;
    }
    if (req.get_param_value("attachment") == "1") {
      res.set_header("Content-Disposition", "attachment; filename=\"" + std::string(req.matches[1]) + "\"");
    }
    std::string ct = req.has_param("ct") ? req.get_param_value("ct") : "application/pdf";
    if (ct == "none") {
      // An empty type counts as none; the server would send text/plain
      // for a missing one.
      res.body = std::move(body);
      res.set_header("Content-Type", "");
    } else {
      res.set_content(std::move(body), ct);
    }
  });
  // PDFs made on the spot: "long" has 305 pages, "huge" three pages and
  // 33 MiB of padding after them.
  s.Get("/pdf-made/long", [](const httplib::Request& req, httplib::Response& res) {
    hits().Add(req.path);
    std::vector<std::string> pages;
    for (int i = 1; i <= 305; ++i) pages.push_back("Part " + std::to_string(i) + " begins and ends on this page.");
    res.set_content(MakePdf(pages), "application/pdf");
  });
  s.Get("/pdf-made/huge", [](const httplib::Request& req, httplib::Response& res) {
    hits().Add(req.path);
    std::vector<std::string> pages;
    for (int i = 1; i <= 3; ++i) pages.push_back("Large part " + std::to_string(i) + " is still read in full.");
    res.set_content(MakePdf(pages, 33u << 20), "application/pdf");
  });
  // Larger than 32 MiB in the layouts seen on the web: "huge-end" with its
  // pages, page tree and catalog after the padding (as the browser prints
  // them), "huge-objstm" too, with its objects in an object stream;
  // "huge-cut" (MakePdf's layout, 50 MiB) and "huge-late" (catalog and
  // page tree after the padding, 33 MiB) sent without a length, so that
  // they cannot be read in ranges.
  s.Get(R"(/pdf-made/(huge-end|huge-objstm|huge-cut|huge-late))", [](const httplib::Request& req,
                                                                      httplib::Response& res) {
    hits().Add(req.path);
    const std::string kind = req.matches[1];
    std::vector<PdfPageSpec> specs(3);
    std::vector<std::string> texts;
    for (int i = 1; i <= 3; ++i) {
      texts.push_back("Large part " + std::to_string(i) + " is still read in full.");
      specs[static_cast<size_t>(i - 1)].lines = {texts.back()};
    }
    auto body = std::make_shared<std::string>(
        kind == "huge-cut" ? MakePdf(texts, 50u << 20)
                           : MakeLaidOutPdf(specs, 33u << 20, kind != "huge-late", kind == "huge-objstm"));
    if (kind == "huge-end" || kind == "huge-objstm") {
      res.set_content(std::move(*body), "application/pdf");
      return;
    }
    res.set_chunked_content_provider("application/pdf", [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      return sink.write(body->data() + offset, std::min<size_t>(1u << 20, body->size() - offset));
    });
  });
  // Larger than what is kept of a file sent without a length, served so:
  // "huge-printed" laid out as the browser prints, its first page's
  // content at the start, the others' after the padding, and every
  // dictionary in a compressed object stream before the cross-reference
  // stream at the end; "huge-beyond" in plain objects, its second page
  // between two paddings, its third page, page tree and catalog at the end.
  s.Get(R"(/pdf-made/(huge-printed|huge-beyond))", [](const httplib::Request& req, httplib::Response& res) {
    hits().Add(req.path);
    const bool printed = req.matches[1] == "huge-printed";
    PdfObjects o;
    std::vector<int> order;
    const int font = o.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int tree = o.Add("");
    order.push_back(font);
    std::string kids;
    for (int i = 1; i <= 3; ++i) {
      if (i == 2) order.push_back(o.Add(PdfObjects::Stream(std::string(printed ? 50u << 20 : 33u << 20, 'x'))));
      if (i == 3 && !printed) order.push_back(o.Add(PdfObjects::Stream(std::string(17u << 20, 'x'))));
      const int content = o.Add(PdfObjects::Stream("BT /F1 12 Tf 72 600 Td " +
                                                   PdfString("Far page " + std::to_string(i) + " is read from its part.") +
                                                   " Tj ET"));
      const int page = o.Add("<< /Type /Page /Parent " + std::to_string(tree) +
                             " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(font) +
                             " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
      order.push_back(content);
      order.push_back(page);
      kids += std::to_string(page) + " 0 R ";
    }
    o.bodies[static_cast<size_t>(tree - 1)] = "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>";
    const int root = o.Add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    order.push_back(tree);
    order.push_back(root);
    auto body = std::make_shared<std::string>(o.Write(root, order, printed, printed));
    res.set_chunked_content_provider("application/pdf", [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      return sink.write(body->data() + offset, std::min<size_t>(1u << 20, body->size() - offset));
    });
  });
  // Pages turned by /Rotate whose text reads upright as shown, and one
  // turned page whose text was set without turning it along.
  s.Get("/pdf-made/rotated", [](const httplib::Request&, httplib::Response& res) {
    struct Turn {
      int rotate;
      const char* matrix;
      double x, y;
    } turns[] = {{90, "0 1 -1 0", 150, 150}, {180, "-1 0 0 -1", 460, 640}, {270, "0 -1 1 0", 460, 640},
                 {90, "1 0 0 1", 150, 640}};
    std::vector<PdfPageSpec> specs;
    for (const Turn& t : turns) {
      PdfPageSpec p;
      const int n = static_cast<int>(specs.size()) + 1;
      for (int k = 1; k <= 4; ++k) {
        p.lines.push_back("Turned page " + std::to_string(n) + " says line " + std::to_string(k) + ".");
      }
      p.matrix = t.matrix;
      p.x = t.x;
      p.y = t.y;
      p.extra = "/Rotate " + std::to_string(t.rotate);
      specs.push_back(p);
    }
    res.set_content(MakeLaidOutPdf(specs), "application/pdf");
  });
  // A glyph that starts on the page and reaches far off it, to x = 1.3e10
  // on page 2 and 3.3e8 on page 3 (its text matrix stretches it), among six
  // ordinary lines on every page.
  s.Get("/pdf-made/hostile", [](const httplib::Request&, httplib::Response& res) {
    std::vector<PdfPageSpec> specs(4);
    for (int n = 1; n <= 4; ++n) {
      PdfPageSpec& p = specs[static_cast<size_t>(n - 1)];
      for (int k = 1; k <= 6; ++k) {
        p.lines.push_back("Page " + std::to_string(n) + " holds line " + std::to_string(k) + ".");
      }
    }
    specs[1].raw = "BT /F1 12 Tf 2000000000 0 0 1 500 300 Tm (x) Tj ET\n";
    specs[2].raw = "BT /F1 12 Tf 50000000 0 0 1 500 300 Tm (y) Tj ET\n";
    res.set_content(MakeLaidOutPdf(specs), "application/pdf");
  });
  // Page 2 draws forms in forms, 160 million path operators in all, and
  // sets its text in a font of its own; pages 1 and 3 are plain.
  s.Get("/pdf-made/slow-page", [](const httplib::Request&, httplib::Response& res) {
    PdfObjects o;
    std::vector<int> order;
    const int f1 = o.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int f2 = o.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>");
    std::string paths;
    for (int i = 0; i < 1000; ++i) paths += "0 0 m 1 1 l ";
    paths += "S";
    int form = o.Add(PdfObjects::Stream(paths, " /Type /XObject /Subtype /Form /BBox [0 0 10 10]"));
    for (int level = 0; level < 2; ++level) {
      std::string calls;
      for (int i = 0; i < 200; ++i) calls += "/X Do ";
      form = o.Add(PdfObjects::Stream(calls, " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << "
                                             "/XObject << /X " + std::to_string(form) + " 0 R >> >>"));
    }
    const int tree = o.Add("");
    std::string kids;
    const char* texts[] = {"The first page is read in full.", "The second page draws countless paths.",
                           "The third page comes last."};
    for (int n = 0; n < 3; ++n) {
      std::string content = std::string(n == 1 ? "q /X Do Q q /X Do Q BT /F2 12 Tf" : "BT /F1 12 Tf") +
                            " 72 700 Td " + PdfString(texts[n]) + " Tj ET";
      const int stream = o.Add(PdfObjects::Stream(content));
      kids += std::to_string(o.Add("<< /Type /Page /Parent " + std::to_string(tree) +
                                   " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(f1) +
                                   " 0 R /F2 " + std::to_string(f2) + " 0 R >> /XObject << /X " +
                                   std::to_string(form) + " 0 R >> >> /Contents " + std::to_string(stream) +
                                   " 0 R >>")) +
              " 0 R ";
    }
    o.bodies[static_cast<size_t>(tree - 1)] = "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>";
    const int root = o.Add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    for (int n = 1; n <= root; ++n) order.push_back(n);
    res.set_content(o.Write(root, order), "application/pdf");
  });
  // 40 pages of 120 KB each (their text and a long comment), sent at about
  // 100 KB/s for as long as the reader takes them.
  s.Get("/pdf-made/slow-download", [](const httplib::Request&, httplib::Response& res) {
    std::vector<PdfPageSpec> specs(40);
    for (int n = 1; n <= 40; ++n) {
      PdfPageSpec& p = specs[static_cast<size_t>(n - 1)];
      p.lines = {"Slow page " + std::to_string(n) + " has arrived."};
      p.raw = "%" + std::string(120000, 'z') + "\n";
    }
    // Page tree and catalog come last: what arrives holds pages only.
    auto body = std::make_shared<std::string>(MakeLaidOutPdf(specs));
    res.set_content_provider(body->size(), "application/pdf",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               return sink.write(body->data() + offset, std::min<size_t>(length, 10000));
                             });
  });
  // Plain text that names the PDF signature: near its start, and as its
  // very first bytes.
  s.Get("/text/pdf-mention", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("Notes on file signatures\n\nEvery PDF file begins with the bytes %PDF- and a version, "
                    "for example %PDF-1.7, while a PNG image begins with the bytes 89 50 4E 47.\n",
                    "text/plain");
  });
  s.Get("/text/pdf-first", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("%PDF-1.7 is the first line of every file that follows version 1.7 of the format; "
                    "the line after it holds four bytes above 127, so that tools take the file for binary.\n",
                    "text/plain");
  });
  s.Get("/stable", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Stable</title><p>" + Lorem(300) + "</p>");
  });
  s.Get("/growing", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Growing</title><p id=t>start</p><script>"
              "setInterval(() => { document.getElementById('t').textContent += ' more'; }, 50);"
              "</script>");
  });
  s.Get("/nobody", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\"><text>no body here</text></svg>",
                    "image/svg+xml");
  });
  s.Get("/late", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Late</title><div id=app></div><script>"
              "addEventListener('load', () => setTimeout(() => {"
              "  document.getElementById('app').innerHTML = '<h2>Arrived late</h2><p>The text the "
              "script wrote one second after the load event.</p>';"
              "}, 1000));</script>");
  });
  s.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
    Gate& g = gate();
    std::unique_lock<std::mutex> l(g.mu);
    g.cv.wait_for(l, std::chrono::seconds(60), [&] { return g.open; });
    Html(res, "<p>too late</p>");
  });
  s.Get("/loop-while-loading", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Busy</title><p>spinning</p><script>for (;;) {}</script>");
  });
  s.Get("/loop-after-load", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Busy later</title><p>" + Lorem(300) +
                  "</p><script>addEventListener('load', () => setTimeout(() => { for (;;) {} }, 50));"
                  "</script>");
  });
  s.Get("/dialogs", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Dialogs</title><script>alert('hello'); confirm('sure?'); prompt('name?');"
              "</script><p>Text after three dialogs.</p>");
  });
  s.Get("/close-self", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Bye</title><p>This page closes itself.</p>"
              "<script>setTimeout(() => window.close(), 100);</script>");
  });
  s.Get("/navigate-away", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>First</title><p>This page leaves soon.</p>"
              "<script>setTimeout(() => { location.href = '/final'; }, 300);</script>");
  });
  s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    std::string body = "<title>Big</title>";
    body.reserve(21u << 20);
    std::string para = "<p>" + Lorem(990) + "</p>\n";
    while (body.size() < (20u << 20)) body += para;
    Html(res, body);
  });
  // Over 8 MiB of text in characters of one to four bytes, built in the
  // page and hidden, so that the browser need not lay it out.
  s.Get("/big-utf8", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Big</title><p>Visible text.</p><div hidden id=t></div><script>"
              "document.getElementById('t').textContent = "
              "'Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac \xf0\x9d\x84\x9e" " abc\\n'.repeat(500000);</script>");
  });
  s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    Gate& g = gate();
    std::unique_lock<std::mutex> l(g.mu);
    ++g.arrived;
    ++g.inflight;
    g.max_inflight = std::max(g.max_inflight, g.inflight);
    g.cv.notify_all();
    g.cv.wait_for(l, std::chrono::seconds(60), [&] { return g.open; });
    --g.inflight;
    Html(res, "<title>Slow</title><p>Finally here.</p>");
  });
  // An article whose third parties (a script and a frame on another host)
  // never answer: its document is parsed at once, its load event never
  // comes while the gate is shut.
  s.Get("/stalled-ads", [](const httplib::Request& req, httplib::Response& res) {
    std::string other = "http://localhost:" + std::to_string(req.local_port);
    Html(res, "<title>Stalled ads</title><script async src=\"" + other + "/res/never.js\"></script>"
              "<article><h1>The article</h1><p>" + Lorem(800) + "</p><p>The last words of the article."
              "</p></article><iframe src=\"" + other + "/res/never-frame\"></iframe>");
  });
  s.Get(R"(/res/never(\.js|-frame))", [](const httplib::Request& req, httplib::Response& res) {
    hits().Add(req.path);
    Gate& g = gate();
    std::unique_lock<std::mutex> l(g.mu);
    g.cv.wait_for(l, std::chrono::seconds(60), [&] { return g.open; });
    res.set_content("", req.path.ends_with(".js") ? "text/javascript" : "text/html");
  });
  // A document that sends its first part and then stalls: never parsed to
  // the end, though its first text is there.
  s.Get("/stalled-document", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html; charset=utf-8", [](size_t, httplib::DataSink& sink) {
      std::string part = "<title>Half</title><p>" + Lorem(4000) + "</p>";
      sink.write(part.data(), part.size());
      Gate& g = gate();
      std::unique_lock<std::mutex> l(g.mu);
      g.cv.wait_for(l, std::chrono::seconds(60), [&] { return g.open; });
      sink.done();
      return true;
    });
  });
  // A page with its own stylesheet and script, a web font and media: the
  // stylesheet and script must come, the font and media need not.
  s.Get("/with-resources", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Resources</title><link rel=stylesheet href=\"/res/style.css\">"
              "<h1>Resources</h1><p>" + Lorem(300) + "</p><div id=app></div>"
              "<video src=\"/res/clip.mp4\" preload=auto></video><audio src=\"/res/sound.mp3\" preload=auto></audio>"
              "<script src=\"/res/app.js\"></script>");
  });
  s.Get(R"(/res/(style\.css|app\.js|face\.woff2|clip\.mp4|sound\.mp3))",
        [](const httplib::Request& req, httplib::Response& res) {
          hits().Add(req.path);
          std::string name = req.matches[1];
          if (name == "style.css") {
            res.set_content("@font-face { font-family: Face; src: url(/res/face.woff2) format('woff2'); }\n"
                            "body { font-family: Face, sans-serif; }\n",
                            "text/css");
          } else if (name == "app.js") {
            res.set_content("document.getElementById('app').textContent = 'Written by the own script.';",
                            "text/javascript");
          } else {
            res.set_content(std::string(64, '\0'), name.ends_with("woff2") ? "font/woff2"
                                                    : name.ends_with("mp4") ? "video/mp4" : "audio/mpeg");
          }
        });
  s.Get("/stuck", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Stuck</title><p>Waiting for a script.</p><script src=\"/slow?script\"></script>");
  });
  // A page that asks for the full version list of the client hints, as
  // sites do, and reports what its script sees: the headers of the
  // document and of the page's own fetch are kept (seen()).
  s.Get("/id/page", [](const httplib::Request& req, httplib::Response& res) {
    seen().Add(req);
    res.set_header("Accept-CH", "Sec-CH-UA-Full-Version-List");
    Html(res, "<title>Identity</title><h1>Who asks</h1><p>" + Lorem(400) + "</p><p id=state></p><script>"
              "(async () => {"
              "  const d = navigator.userAgentData;"
              "  const h = await d.getHighEntropyValues(['fullVersionList']);"
              "  await fetch('/id/fetch');"
              "  await fetch('/id/report', {method: 'POST', body: JSON.stringify({ua: navigator.userAgent,"
              "    language: navigator.language, languages: navigator.languages, brands: d.brands,"
              "    fullVersionList: h.fullVersionList, mobile: d.mobile, platform: d.platform,"
              "    webdriver: navigator.webdriver})});"
              "  document.getElementById('state').textContent = 'Reported.';"
              "})();</script>");
  });
  s.Get("/id/fetch", [](const httplib::Request& req, httplib::Response& res) {
    seen().Add(req);
    res.set_content("{}", "application/json");
  });
  s.Post("/id/report", [](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> l(seen().mu);
      seen().report = req.body;
    }
    res.set_content("{}", "application/json");
  });
  // An article whose parser waits for a script of another site (localhost)
  // that never answers, after one of that site that does: the text on
  // both sides of the stalled script must come through, and the answering
  // script must run.
  s.Get("/blocked-parser", [](const httplib::Request& req, httplib::Response& res) {
    std::string other = "http://localhost:" + std::to_string(req.local_port);
    Html(res, "<title>Blocked parser</title><article><h1>The article</h1><p>Words before the scripts. " +
                  Lorem(600) + "</p><div id=other></div><script src=\"" + other + "/res/other-site.js\"></script>"
                  "<script src=\"" + other + "/res/never.js?blocking\"></script>"
                  "<script defer src=\"" + other + "/res/never.js?deferred\"></script>"
                  "<p>Words after the stalled script. " + Lorem(300, "dolor sit amet lorem ") + "</p></article>");
  });
  // The same with the stalled script on the page's own site: it is never
  // failed, so the page waits for it up to the tab's bound.
  s.Get("/blocked-parser-own", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Blocked by its own</title><p>Words before. " + Lorem(600) + "</p>"
              "<script src=\"/res/never.js?own\"></script><p>Words after.</p>");
  });
  s.Get("/res/other-site.js", [](const httplib::Request& req, httplib::Response& res) {
    hits().Add(req.path);
    seen().Add(req);
    res.set_content("document.getElementById('other').textContent = 'Written by the other site.';",
                    "text/javascript");
  });
  // An article that arrives by fetch ms milliseconds (default 3300) after
  // it was asked for, while a frame of another site never answers: the
  // load event never comes, and the page's own request must not be cut off
  // when the wait for it ends.
  s.Get("/late-article", [](const httplib::Request& req, httplib::Response& res) {
    std::string other = "http://localhost:" + std::to_string(req.local_port);
    std::string ms = req.has_param("ms") ? std::to_string(std::atoi(req.get_param_value("ms").c_str())) : "3300";
    Html(res, "<title>Late article</title><main id=app></main>"
              "<iframe src=\"" + other + "/res/never-frame\"></iframe><script>"
              "fetch('/res/article?ms=" + ms + "').then(r => r.text()).then(t => {"
              "  document.getElementById('app').innerHTML = t; });</script>");
  });
  s.Get("/res/article", [](const httplib::Request& req, httplib::Response& res) {
    hits().Add(req.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(req.get_param_value("ms").c_str())));
    res.set_content("<article><h1>Arrived by fetch</h1><p>" + Lorem(900) +
                        "</p><p>The article's last sentence.</p></article>",
                    "text/html");
  });
  s.Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
    Html(res, "<title>UA</title><pre><code>header: " + req.get_header_value("User-Agent") +
                  "</code></pre><script>document.title = navigator.userAgent;</script>");
  });

  // Google's consent flow, played by localhost (the consent host in the
  // tests) and 127.0.0.1 (the page behind it).
  s.Get("/consent", [](const httplib::Request& req, httplib::Response& res) {
    std::string port = std::to_string(req.local_port);
    Html(res,
         "<title>Before you continue</title>"
         "<form action=\"/save\" method=get><input type=hidden name=choice value=accept>"
         "<button>Accept all</button></form>"
         "<form action=\"/save\" method=get><input type=hidden name=set_eom value=true>"
         "<input type=hidden name=choice value=reject><input type=hidden name=port value=" +
             port + "><button>Reject all</button></form>");
  });
  s.Get("/save", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(req.local_port) +
                         "/final?choice=" + req.get_param_value("choice"),
                     303);
  });
  s.Get("/consent-noform", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Consent</title><form action=\"/elsewhere\"><button>Go</button></form>");
  });
  s.Get("/consent-stays", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Consent</title><form action=\"/save-stays\"><input type=submit value=OK></form>");
  });
  s.Get("/save-stays", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Still consent</title><p>You stay here.</p>");
  });
  s.Get(R"(/sorry/.*)", [](const httplib::Request&, httplib::Response& res) {
    Html(res, "<title>Sorry</title><p>Our systems have detected unusual traffic.</p>");
  });

  // Extraction cases.
  s.Get(R"(/x/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    std::string nav = "<nav><a href=\"/home\">Home</a> <a href=\"/about\">About</a></nav>";
    if (name == "short") {
      Html(res, "<title>Short page</title>" + nav + "<article><h1>Tiny</h1><p>" + Lorem(150) +
                    "</p></article><section class=extra><h2>Elsewhere</h2><p>" +
                    Lorem(120, "other words here ") + "</p></section>");
    } else if (name == "coverage") {
      std::string other;
      for (int i = 0; i < 5; ++i) {
        other += "<section><h2>Section " + std::to_string(i) + "</h2><p>" +
                 Lorem(200, "second topic text ") + "</p></section>";
      }
      Html(res, "<title>Two halves</title><body><main><article><h1>Half one</h1><p>" +
                    Lorem(500) + "</p><p>" + Lorem(500) + "</p></article></main><div class=more>" +
                    other + "</div></body>");
    } else if (name == "article") {
      Html(res,
           "<html><head><title>Site name | Listing</title>"
           "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\","
           "\"@type\":\"NewsArticle\",\"headline\":\"The headline from the metadata\"}</script>"
           "</head><body>" + nav + "<div class=sidebar-widget>Widget</div><article><h1>The headline</h1><p>" +
               Lorem(700) + "</p><p>" + Lorem(700) + "</p><p>Closing words of the article.</p></article>"
               "<footer>Footer text that must not appear.</footer></body></html>");
    } else if (name == "banner") {
      Html(res, "<title>Banner</title><div class=\"Cookie-Banner\"><p>We use cookies. Accept?</p></div>"
                "<div id=\"consent-wrapper\"><main><h1>Content</h1><p>" + Lorem(300) +
                "</p><p>Main text stays.</p></main></div>"
                "<div id=\"gdpr-CONSENT-box\">Manage your consent choices.</div>");
    } else if (name == "media") {
      Html(res, "<title>Media</title><h1>Media page</h1>"
                "<p>Before the pictures.</p><img src=\"/a.png\" alt=\"a picture\">"
                "<picture><source srcset=\"/b.webp\"><img src=\"/b.png\" alt=\"b\"></picture>"
                "<svg width=10 height=10><text>svg text</text></svg>"
                "<iframe src=\"/page\"></iframe><video src=\"/v.mp4\">video fallback</video>"
                "<audio src=\"/a.mp3\">audio fallback</audio><canvas>canvas fallback</canvas>"
                "<h2>List</h2><ul><li>first item</li><li>second item</li></ul>"
                "<pre><code class=\"language-js\">const x = 1;\nconsole.log(x);</code></pre>"
                "<p>After the pictures, see <a href=\"rel/other?q=1\">the other page</a>.</p>");
    } else if (name == "fallback") {
      // The conversion trips over a property it sets on every node; the
      // rendered text is all that is left.
      Html(res, "<title>Fallback</title><p>Rendered text survives.</p><script>"
                "Object.defineProperty(Node.prototype, 'isCode', {set() { throw new Error('no'); },"
                " get() { return false; }, configurable: true});</script>");
    } else if (name == "mainjunk") {
      // The content itself carries a junk mark; the banner beside it does not
      // hold it and goes.
      Html(res, "<title>Policy</title><main class=\"cookie-policy\"><h1>Cookie policy</h1>"
                "<p>Policy text stays.</p></main><div class=\"cookie-banner\">We use cookies.</div>"
                "<p>Page text outside.</p>");
    } else if (name == "formwrap") {
      // A form around the whole page, as some site builders make it.
      Html(res, "<title>Form page</title><body><form action=\"/post\"><nav>Menu link</nav>"
                "<main><p>Form-wrapped text stays.</p></main></form><form><p>A real form.</p></form>"
                "<p>Outside the form.</p></body>");
    } else if (name == "linefeeds") {
      Html(res, "<title>Feeds</title><pre>alpha\n\n\n\n\nbeta</pre>");
    } else {
      res.status = 404;
    }
  });

  s.Get(R"(/corpus/([\w.-]+)/source\.html)", [](const httplib::Request& req, httplib::Response& res) {
    bool ok = false;
    std::string body = ReadFile(std::string(VELMORA_CORPUS_DIR) + "/" + std::string(req.matches[1]) +
                                    "/source.html", &ok);
    if (!ok) {
      res.status = 404;
      return;
    }
    Html(res, body);
  });
}

inline testing::LocalServer& Pages() {
  static auto* srv = new testing::LocalServer(Routes);
  return *srv;
}

}  // namespace velmora::crawler::testpages
