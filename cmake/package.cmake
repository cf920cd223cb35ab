# The Debian package (scripts/package.sh runs cpack with this): the programs,
# manual pages, completion and copyright file of `cmake --install`, with
# Depends computed from the programs' shared libraries plus the browser.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Recherche-Assistent für die Kommandozeile")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "
Velmora liest eine Rechercheaufgabe aus einer Textdatei, lässt Sprachmodelle
(über OpenRouter) Suchphrasen vorschlagen, sucht mit der Brave Search API und
der Websuche der Modelle, liest jeden Treffer in einem unsichtbaren Chromium,
lässt jede Seite bewerten, folgt den besten Links und schreibt einen
Markdown-Bericht mit geprüften Belegen neben die Aufgabendatei.
.
Enthält velmora, velmora-fetch (Seiten als Markdown) und velmora-check
(Belegprüfung eines Berichts).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium-headless-shell | chromium")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
