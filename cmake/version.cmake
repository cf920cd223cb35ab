# Writes OUT, the program's version text: VERSION, and the commit when the
# source tree is a git checkout ("0.2.0 (git abcdef1)"). Run when HEAD moved;
# the file is only rewritten when the text changed.
set(text "${VERSION}")
if(EXISTS "${SRC}/.git")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND "${GIT}" -C "${SRC}" rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
      set(text "${VERSION} (git ${commit})")
    endif()
  endif()
endif()
set(content "// Generated at build time by cmake/version.cmake.\n#include \"base/version.h\"\n\nnamespace velmora::base {\nconst char* VersionText() { return \"${text}\"; }\n}  // namespace velmora::base\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
