// velmora -doctor: checks the set-up in a few seconds, for well under a
// cent, for a user who just put the keys into .env. One line per check on
// `out`, "ok" or "FEHLER" with the reason:
//   the settings and where each came from (.env, the environment or the
//   default; a key only as "gesetzt", never its value), the browser (starts,
//   loads a page served from this process, runs as which user, sandbox on or
//   off), the OpenRouter key (valid, credit left), one tiny chat request with
//   a schema through BigModels, one judgement, one Brave query, and each
//   configured model against the service's catalogue (models_cmd.h).
// A line is "ok", "WARNUNG" (passes, worth saying) or "FEHLER".
// Returns 0 when no check failed, else 1. Called once, by the front end's
// thread; it starts and joins threads of its own.
#pragma once

#include <ostream>

namespace velmora::app {

int Doctor(std::ostream& out);

}  // namespace velmora::app
