// The user's own documents as sources (velmora -docs PFAD): finding them,
// telling their type, reading them, and the step that judges them like web
// pages before the web search starts.
//
//   DiscoveryT found = DiscoverDocuments({"/home/ute/studien", "notiz.md"});
//   readDocuments(found, userPrompt, {.mineLinks = true, .recordDir = dir, .rated = &state.rated});
//
// Known types are PDF, HTML, Markdown and plain text, told by the file's
// first bytes and its name. PDF and HTML are read in the browser from their
// bytes (crawler/document.h: the tab reaches neither the disk nor the
// network); Markdown and text are taken as they are, in UTF-8 (a file that
// is not valid UTF-8 is read as Latin-1). A document's address in the
// research is its file:// URL; the report cites it with its title and path.
//
// Discovery and the pure helpers may be called from any thread;
// readDocuments runs its own threads and returns when all have ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "research/status.h"
#include "research/types.h"

namespace velmora::research {

// At most this many documents are read in one research, each of at most
// this many bytes (the bound on a PDF from the web too).
inline constexpr size_t kMaxDocuments = 500;
inline constexpr uint64_t kMaxDocumentBytes = 32u << 20;

enum class DocType { kPdf, kHtml, kMarkdown, kText };

// The name of a type in the log and the record: "pdf", "html", "markdown",
// "text".
const char* DocTypeName(DocType t);

// The type of a file from its first bytes (at least the first 8 KiB, or
// all of a shorter file) and its name. nullopt for any other file, with
// *other (when given) saying what it is, for the user ("binärdatei", "bild
// (png)", "zip-archiv (auch docx, xlsx, odt)", "textdatei (.csv)", ...).
std::optional<DocType> DetectDocType(std::string_view name, std::string_view head, std::string* other = nullptr);

struct DocumentFileT {
  std::string path;   // absolute, as found under the given path (a link keeps its own name)
  DocType type = DocType::kText;
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
};

struct DiscoveryT {
  std::vector<DocumentFileT> documents;                      // in the order found, each file once
  std::vector<std::pair<std::string, std::string>> skipped;  // path, what it is (another type, a link out)
  int hidden = 0;                                            // hidden files and folders left out
  std::vector<std::pair<std::string, uint64_t>> tooLarge;    // path, size: over kMaxDocumentBytes
  std::vector<std::string> overCount;                        // known documents beyond kMaxDocuments
  std::vector<std::pair<std::string, std::string>> errors;   // path, why it could not be looked at
};

// Walks every given file or folder (folders recursively, entries in name
// order). Hidden entries (name beginning with a dot) are left out, unless
// given themselves. A symbolic link is followed only when its target lies
// inside one of the given folders (or is one of the given files); a link
// given itself is followed. A file reached twice counts once. The files and
// folders in own (the task file and what its research writes beside it:
// report, page, PDF, record) are never documents: they are skipped as such.
DiscoveryT DiscoverDocuments(const std::vector<std::string>& roots, const std::vector<std::string>& own = {});

// A document's address in the research: "file://" and its path,
// percent-encoded where a URL needs it. DocumentPath is its inverse; nullopt
// for any address that is no file:// URL.
std::string DocumentURL(const std::string& path);
std::optional<std::string> DocumentPath(std::string_view url);

// The text of a Markdown or plain-text file as the judge and the report see
// it (UTF-8; Latin-1 when it is not valid UTF-8, a BOM removed), and its
// title: a Markdown file's first heading (or the title of its front
// matter), a text's first line when it is short, else the file name.
PageResult TextDocument(const std::string& path, DocType type, std::string_view bytes);

struct ReadDocumentsOptionsT {
  bool mineLinks = true;  // ask for the links of documents rated above 0.5 (not with -noweb)
  std::string recordDir;  // the record of this research ("" without one), for -resume and -report
  // The rated pages restored from the record: an unchanged document among
  // them is not read again.
  const std::vector<ResultWithJEVRatingT>* rated = nullptr;
  // Whether the research's cost and time limits end the step; -report has
  // none, and only the user's stop ends it there.
  bool bounded = true;
};

// The documents step: lists what is skipped and too large, reads the rest
// (crawlWorkers() at once), leaves out copies of documents and pages judged
// before, has the judge rate each one, records it (path, size, mtime,
// SHA-256 and its text, as a page), opens the links of the well-rated ones,
// and stores them as rated results when all are done. A document whose
// SHA-256 the record holds for its path from an earlier run, read and
// judged, is not read again. Ends with the step's summary line. Stops with
// the research.
void readDocuments(const DiscoveryT& found, const std::string& userPrompt, const ReadDocumentsOptionsT& options);

}  // namespace velmora::research
