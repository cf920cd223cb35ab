#include "app/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/flags.h"
#include "app/interrupts.h"
#include "base/text.h"
#include "base/version.h"
#include "record/record.h"
#include "settings/settings.h"

namespace velmora::app {

namespace {

const char kInterruptMessage[] =
    "\nabbruch angefordert, der bericht entsteht aus dem bisherigen stand (erneut Strg+C bricht sofort ab)\n";

// The end of the usage text: the settings a user may give.
const char kSettingsHelp[] =
    "\nEinstellungen in .env oder der Umgebung: OPENROUTER_KEY, BRAVE_KEY, TARGET_COST_USD,\n"
    "TARGET_TIME_MINS, NROFAGENTS; wahlweise BIG_MODELS und MEDIUM_MODELS (Modelle in ihrer\n"
    "Reihenfolge, durch Kommas getrennt, höchstens 10), JUDGE_MODEL (das Bewertungsmodell) und\n"
    "WEBSEARCH_ENGINE (perplexity, exa, parallel, native, auto, firecrawl; off: nur Brave).\n"
    "-models zeigt, welche Modelle es gibt; -doctor prüft die eingestellten.\n";

// The error stream, shared by run and the interrupt watcher; one write per
// message so that lines never mix.
class Console {
 public:
  explicit Console(std::ostream& os) : os_(os) {}
  void Write(const std::string& text) {
    std::lock_guard lock(mu_);
    os_ << text << std::flush;
  }

 private:
  std::mutex mu_;
  std::ostream& os_;  // guarded by mu_
};

// The system's text for errno e, starting with a small letter like all our
// messages: "no such file or directory".
std::string ErrnoText(int e) {
  char buf[256];
  std::string s = strerror_r(e, buf, sizeof buf);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

base::Error PathError(const char* op, const std::string& path, int e) {
  return base::Error::New(std::string(op) + " " + path + ": " + ErrnoText(e));
}

base::Error ReadWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  out->clear();
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

// Creates path with mode 0644 (or truncates it) and writes data.
base::Error WriteWholeFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return PathError("open", path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return PathError("write", path, e);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path, errno);
  return {};
}

// The last element of a slash-separated path: "a/b/velmora" → "velmora".
std::string BaseName(std::string p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// %.Nf, with infinities and NaN written as +Inf, -Inf and NaN.
std::string Fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return base::Format("%.*f", decimals, v);
}

// The interrupt watcher: from construction until destruction SIGINT and
// SIGTERM go into a queue of two slots, which one thread of its own reads.
class InterruptWatcher {
 public:
  InterruptWatcher(const Deps& deps, Console& console)
      : queue_(2), subscription_(&queue_), thread_([this, &deps, &console] { Watch(deps, console); }) {}
  ~InterruptWatcher() {
    queue_.Close();
    thread_.join();
  }

 private:
  void Watch(const Deps& deps, Console& console) {
    if (queue_.Wait() == 0) return;
    console.Write(kInterruptMessage);
    if (deps.Stop) deps.Stop();
    if (queue_.Wait() == 0) return;
    if (deps.Close) deps.Close();
    ::_exit(130);
  }

  SignalQueue queue_;
  Subscription subscription_;
  std::thread thread_;
};

}  // namespace

std::string ReportFileName(const std::string& in) { return SiblingFileName(in, ".md"); }

std::string SiblingFileName(const std::string& in, const std::string& extension) {
  size_t ext = std::string::npos;
  for (size_t i = in.size(); i > 0; --i) {
    char c = in[i - 1];
    if (c == '/') break;
    if (c == '.') {
      ext = i - 1;
      break;
    }
  }
  return (ext == std::string::npos ? in : in.substr(0, ext)) + extension;
}

std::string UsageHead(const std::string& program) {
  return "Aufruf: " + program + " [-cost USD] [-time MINUTEN] auftrag.txt\n" +
         "        " + program + " -docs PFAD [-docs PFAD]... [-noweb] [-cost USD] [-time MINUTEN] auftrag.txt\n" +
         "        " + program + " -resume [-cost USD] [-time MINUTEN] auftrag.txt\n" +
         "        " + program + " -report auftrag.txt\n" +
         "        " + program + " -doctor\n" +
         "        " + program + " -models [wort]\n" +
         "        " + program + " -version\n\n";
}

bool AsksForHelpOrVersion(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return false;  // what follows is a file name
    for (const char* flag : {"h", "help", "version"}) {
      if (a == std::string("-") + flag || a == std::string("--") + flag) return true;
    }
  }
  return false;
}

std::string FormatElapsed(std::chrono::seconds d) {
  int64_t s = d.count();
  std::string sign;
  uint64_t u = static_cast<uint64_t>(s);
  if (s < 0) {
    sign = "-";
    u = 0 - u;
  }
  uint64_t h = u / 3600, m = u / 60 % 60, sec = u % 60;
  auto n = [](uint64_t v) { return std::to_string(v); };
  if (h > 0) return sign + n(h) + "h" + n(m) + "m" + n(sec) + "s";
  if (m > 0) return sign + n(m) + "m" + n(sec) + "s";
  return sign + n(sec) + "s";
}

int run(const std::vector<std::string>& args, const Deps& deps, std::ostream& out, std::ostream& err_stream) {
  Console err(err_stream);

  // 1-2: the options with the stored limits as defaults.
  const settings::VelmoraSettings stored = settings::Get();
  double cost = stored.TARGET_COST_USD;
  int64_t mins = stored.TARGET_TIME_MINS;
  const std::string program = BaseName(args.empty() ? "" : args[0]);

  std::ostringstream flag_output;
  FlagSet flags(flag_output);
  flags.Float("cost", &cost, "maximale Kosten in USD");
  flags.Int("time", &mins, "maximale Suchdauer in Minuten");
  bool resume = false, report_only = false;
  flags.Bool("resume", &resume, "die Recherche aus ihrem Protokoll (auftrag.velmora) fortsetzen");
  flags.Bool("report", &report_only, "nur den Bericht neu schreiben, aus dem Protokoll, ohne Suche");
  std::vector<std::string> docs;
  flags.List("docs", &docs, "PFAD",
             "eigene Dokumente (Datei oder Ordner, mehrfach möglich): PDF, HTML, Markdown, Text als Quellen");
  bool noweb = false;
  flags.Bool("noweb", &noweb, "ohne Websuche: der Bericht entsteht allein aus den Dokumenten von -docs");
  bool pdf = settings::ReportPDF();
  flags.Bool("pdf", &pdf, "den Bericht auch als PDF schreiben (auftrag.pdf; Voreinstellung: REPORT_PDF)");
  bool doctor = false;
  flags.Bool("doctor", &doctor, "die Einrichtung prüfen (Einstellungen, Browser, Schlüssel, Dienste), ohne Recherche");
  bool models = false;
  flags.Bool("models", &models,
             "die Modelle von OpenRouter zeigen, die Velmora nutzen kann (Preise, Kontext), mit einem Wort gefiltert");
  bool version = false;
  flags.Bool("version", &version, "die Version ausgeben");
  const std::string usage = UsageHead(program) + flags.Defaults() + kSettingsHelp;
  flags.SetUsage([&] { flag_output << usage; });
  // The parser's own lines and the usage text leave in one piece.
  auto flush_flags = [&] {
    err.Write(flag_output.str());
    flag_output.str("");
  };

  // 3: two passes around the task file name.
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  FlagSet::Outcome outcome = flags.Parse(rest);
  std::string in;
  if (outcome == FlagSet::Outcome::kOk) {
    rest = flags.Args();
    if (!rest.empty()) in = rest[0];
    if (rest.size() > 1) {
      outcome = flags.Parse(std::vector<std::string>(rest.begin() + 1, rest.end()));
      if (outcome == FlagSet::Outcome::kOk && !flags.Args().empty()) {
        err.Write("unerwartetes argument: " + flags.Args()[0] + "\n" + usage);
        return 2;
      }
    }
  }
  flush_flags();
  if (outcome == FlagSet::Outcome::kHelp) return 0;
  if (outcome == FlagSet::Outcome::kError) return 2;

  if (version) {
    out << "velmora " << base::VersionText() << "\n";
    return 0;
  }

  // -doctor needs no task file, and takes no other argument.
  if (doctor) {
    if (!in.empty() || resume || report_only || models) {
      err.Write("-doctor steht allein\n");
      return 2;
    }
    return deps.Doctor ? deps.Doctor(out) : 0;
  }

  // -models takes at most its filter word.
  if (models) {
    if (resume || report_only) {
      err.Write("-models steht allein, höchstens mit einem filterwort\n");
      return 2;
    }
    settings::ModelSettings chosen;
    if (base::Error e = settings::ReadModelSettings(&chosen)) {
      err.Write("warnung: " + base::Displayable(e.Text()) + "\n");
    }
    return deps.Models ? deps.Models(in, out, err_stream) : 0;
  }

  // 4: validation, first fault wins. "Not greater than 0" also refuses NaN.
  if (in.empty()) {
    err.Write(usage);
    return 2;
  }
  if (resume && report_only) {
    err.Write("-resume und -report schließen sich aus\n");
    return 2;
  }
  if (noweb && docs.empty()) {
    err.Write("-noweb braucht -docs: ohne websuche bleiben nur eigene dokumente als quellen\n" + usage);
    return 2;
  }
  for (const std::string& d : docs) {
    struct stat st;
    if (d.empty() || ::stat(d.c_str(), &st) != 0) {
      err.Write("-docs " + d + ": " + (d.empty() ? std::string("leerer pfad") : std::strerror(errno)) + "\n");
      return 2;
    }
  }
  RunPlan plan;
  plan.docs = docs;
  plan.noweb = noweb;
  plan.mode = resume ? Mode::kResume : report_only ? Mode::kReport : Mode::kNew;
  plan.record_dir = record::DirName(in);
  // The report alone spends only its own request: no limits needed.
  if (plan.mode != Mode::kReport && !(cost > 0)) {
    err.Write("maximale kosten fehlen oder sind nicht größer 0 (-cost)\n");
    return 2;
  }
  if (plan.mode != Mode::kReport && !(mins > 0)) {
    err.Write("maximale suchdauer fehlt oder ist nicht größer 0 (-time)\n");
    return 2;
  }

  // The model settings, before anything is spent.
  {
    settings::ModelSettings chosen;
    if (base::Error e = settings::ReadModelSettings(&chosen)) {
      err.Write("einstellung ungültig: " + base::Displayable(e.Text()) + "\n");
      return 2;
    }
  }

  // 5: the report file.
  const std::string out_name = ReportFileName(in);
  if (out_name == in) {
    err.Write("die eingabedatei darf nicht auf .md enden, sie würde überschrieben\n");
    return 2;
  }
  // The page and the PDF beside the report would overwrite it just the same.
  for (const char* ext : {".html", ".pdf"}) {
    if (SiblingFileName(in, ext) == in) {
      err.Write(std::string("die eingabedatei darf nicht auf ") + ext + " enden, sie würde überschrieben\n");
      return 2;
    }
  }
  plan.own_files = {in, out_name, SiblingFileName(in, ".html"), SiblingFileName(in, ".pdf"), plan.record_dir,
                    plan.record_dir + ".alt"};

  // 6-7: the task.
  std::string contents;
  if (base::Error e = ReadWholeFile(in, &contents)) {
    err.Write("suchauftrag lesen: " + e.Text() + "\n");
    return 1;
  }
  const std::string prompt(base::TrimSpace(contents));
  if (prompt.empty()) {
    err.Write("suchauftrag " + in + " ist leer\n");
    return 1;
  }

  // A broken browser setting would fail every page: it ends the run before
  // anything is spent.
  if (plan.mode != Mode::kReport) {
    std::string languages;
    if (base::Error e = settings::AcceptLanguage(&languages)) {
      err.Write(e.Text() + "\n");
      return 1;
    }
  }

  // The record is taken for this run (no other run may use it meanwhile);
  // for -resume and -report it must be there, and be this task's.
  if (deps.CheckRecord) {
    if (base::Error e = deps.CheckRecord(prompt, plan)) {
      err.Write(e.Text() + "\n");
      return 2;
    }
  }

  // 8: from here on every package reads the limits from the settings store.
  settings::Change([&](settings::VelmoraSettings& s) {
    s.TARGET_COST_USD = cost;
    s.TARGET_TIME_MINS = mins;
  });

  int code = 0;
  {
    // 9: interrupts no longer end the process by default.
    InterruptWatcher watcher(deps, err);

    // 10: banner.
    if (plan.mode == Mode::kReport) {
      err.Write("Recherche: " + in + "\nNur der Bericht, aus dem Protokoll " + plan.record_dir + "\n");
    } else {
      err.Write("Recherche: " + in + (plan.mode == Mode::kResume ? " (fortgesetzt)" : "") + "\nLimits:    " +
                Fixed(cost, 2) + " USD, " + std::to_string(mins) +
                " min (gelten für die Suche, der Bericht kommt danach)\n");
    }

    // 11: the research.
    std::string report;
    base::Error research_err;
    if (deps.StartResearch) std::tie(report, research_err) = deps.StartResearch(prompt, plan);
    if (research_err) {
      err.Write("\nrecherche: " + base::Displayable(research_err.Text()) + "\n");
      code = 1;
    }

    // 12: the report, also after a research error.
    std::string written = "keiner";
    if (!report.empty()) {
      report = base::ToValidUTF8(report);  // model output and page titles: one bad byte each as U+FFFD
      if (base::Error e = WriteWholeFile(out_name, report + "\n")) {
        err.Write("bericht schreiben: " + e.Text() + "\nder bericht folgt auf der standardausgabe\n");
        out << base::DisplayableText(report) << "\n";  // a hostile title must not act on the terminal
        written = "nur auf der standardausgabe";
        code = 1;
      } else {
        written = out_name;
      }
    }

    ResearchTotals totals;
    if (deps.Summary) totals = deps.Summary();

    // The report's page beside it, and its PDF, printed before the browser
    // closes. A page or PDF that fails is a warning; the report stays.
    std::vector<std::string> files;
    if (written == out_name) {
      files.push_back(out_name);
      std::string page;
      if (deps.RenderPage) page = deps.RenderPage(PageFacts{prompt, totals, FormatElapsed(totals.elapsed)});
      const std::string html_name = SiblingFileName(in, ".html"), pdf_name = SiblingFileName(in, ".pdf");
      if (page.empty()) {
        // nothing to show beside the report
      } else if (base::Error e = WriteWholeFile(html_name, page)) {
        err.Write("warnung: html-seite schreiben: " + e.Text() + "\n");
      } else {
        files.push_back(html_name);
        if (pdf) {
          std::string bytes;
          base::Error e = deps.PrintPDF ? deps.PrintPDF(page, &bytes) : base::Error::New("kein browser");
          if (!e) e = WriteWholeFile(pdf_name, bytes);
          if (e) {
            err.Write("warnung: pdf nicht erstellt: " + base::Displayable(e.Text()) + " (" + out_name + " und " +
                      html_name + " sind geschrieben)\n");
          } else {
            files.push_back(pdf_name);
          }
        }
      }
    }

    // 13: the result block.
    out << "\n"
        << "━━ ERGEBNIS ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n"
        << "Bericht:  " << written << "\n"
        << "Kosten:   " << Fixed(totals.cost_usd, 4) << " USD (Limit " << Fixed(cost, 2) << " USD)\n";
    if (totals.record_cost_usd >= 0) {
      out << "Gesamt:   " << Fixed(totals.record_cost_usd, 4) << " USD (alle Läufe dieses Protokolls)\n";
    }
    out
        << "Laufzeit: " << FormatElapsed(totals.elapsed) << " (Limit " << mins << " min)\n"
        << "Seiten:   " << totals.rated_pages << " bewertet"
        << (totals.skipped.empty() ? "" : ", " + base::Displayable(totals.skipped)) << "\n";
    if (!totals.citations.empty()) out << "Belege:   " << totals.citations << "\n";
    // Only the report itself is named by the line above already.
    if (files.size() > 1) {
      out << "Dateien:  ";
      for (size_t i = 0; i < files.size(); ++i) out << (i ? ", " : "") << files[i];
      out << "\n";
    }
    out << std::flush;

    // 14: the page fetcher goes; the watcher stays until here, so a second
    // interrupt during Close still ends the process at once.
    if (deps.Close) deps.Close();
  }
  return code;
}

}  // namespace velmora::app
