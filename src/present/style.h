// The stylesheet of the report page, inline in every page: system fonts
// only (nothing to load), one column that reads on a phone and on a wide
// screen, and print rules for A4. The verdict marks differ by their symbol,
// not only by colour.
#pragma once

namespace velmora::present {

inline constexpr const char kStyle[] = R"css(
:root { --text: #1d1d1f; --muted: #5b5e66; --line: #d9dbe0; --soft: #f5f6f8; --link: #0b57b0;
        --ok: #1b7a3a; --part: #9a6500; --no: #b3261e; --open: #5b5e66; }
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { margin: 0; color: var(--text); background: #fff;
       font: 17px/1.6 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif; }
header, nav.inhalt, main, footer { max-width: 46rem; margin: 0 auto; padding: 0 1.25rem; }
header { padding-top: 2rem; }
a { color: var(--link); text-decoration-thickness: 1px; text-underline-offset: 2px; }
p.art { margin: 0; font-size: .8rem; letter-spacing: .08em; text-transform: uppercase; color: var(--muted); }
h1 { font-size: 1.9rem; line-height: 1.25; margin: .3rem 0 1rem; overflow-wrap: anywhere; }
h2 { font-size: 1.4rem; line-height: 1.3; margin: 2rem 0 .6rem; }
h3 { font-size: 1.15rem; margin: 1.6rem 0 .5rem; }
h4, h5, h6 { font-size: 1rem; margin: 1.3rem 0 .4rem; }
dl.fakten { display: grid; grid-template-columns: repeat(auto-fit, minmax(9.5rem, 1fr)); gap: .4rem 1.2rem;
            margin: 0 0 1rem; padding: .8rem 1rem; background: var(--soft); border-radius: 6px; font-size: .9rem; }
dl.fakten dt { color: var(--muted); font-size: .78rem; }
dl.fakten dd { margin: 0; overflow-wrap: anywhere; }
section.auftrag h2 { font-size: .9rem; margin: 1rem 0 .3rem; color: var(--muted); text-transform: uppercase; letter-spacing: .06em; }
section.auftrag .text { white-space: pre-wrap; overflow-wrap: anywhere; border-left: 3px solid var(--line);
                        padding: .2rem 0 .2rem .9rem; color: #33353a; }
p.legende { font-size: .85rem; color: var(--muted); display: flex; flex-wrap: wrap; gap: .2rem 1rem; margin: 1.2rem 0 .2rem; }
p.bilanz { font-size: .9rem; margin: .2rem 0 0; }
nav.inhalt { margin-top: 1.2rem; }
nav.inhalt h2 { font-size: 1rem; margin: 0 0 .3rem; }
nav.inhalt ol { margin: 0; padding-left: 1.4rem; }
nav.inhalt li.unter { list-style: circle; margin-left: 1.2rem; font-size: .95rem; }
main { padding-bottom: 2rem; }
article.bericht { overflow-wrap: break-word; }
article.bericht img { display: none; }
blockquote { margin: 1rem 0; padding: .1rem 0 .1rem 1rem; border-left: 3px solid var(--line); color: #33353a; }
pre { background: var(--soft); padding: .8rem; overflow-x: auto; font-size: .85rem; line-height: 1.45;
      white-space: pre-wrap; overflow-wrap: anywhere; }
code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .9em; }
div.tabelle { overflow-x: auto; margin: 1rem 0; }
table { border-collapse: collapse; font-size: .9rem; min-width: 50%; }
th, td { border: 1px solid var(--line); padding: .35rem .6rem; vertical-align: top; text-align: left; }
th { background: var(--soft); }
td.r, th.r { text-align: right; } td.c, th.c { text-align: center; }
hr { border: 0; border-top: 1px solid var(--line); margin: 2rem 0; }
.zit { white-space: nowrap; font-size: .85em; }
.zit a { text-decoration: none; }
.zit .unbekannt { color: var(--no); text-decoration: line-through; }
.v { display: inline-block; min-width: 1.15em; padding: 0 .2em; margin-left: .15em; border: 1px solid currentColor;
     border-radius: 3px; font-size: .75em; line-height: 1.3; text-align: center; text-decoration: none; font-weight: 700; }
.v.ok { color: var(--ok); } .v.part { color: var(--part); border-style: dashed; }
.v.no { color: var(--no); border-width: 2px; } .v.open { color: var(--open); border-style: dotted; }
div.befund { margin: .4rem 0 1rem; padding: .4rem .8rem; border-left: 4px solid var(--no); background: #fbf3f2; font-size: .9rem; }
div.befund.part { border-left-style: dashed; border-left-color: var(--part); background: #fbf7ee; }
div.befund.open { border-left-style: dotted; border-left-color: var(--open); background: var(--soft); }
div.befund p { margin: .2rem 0; }
div.befund blockquote { margin: .3rem 0; font-size: .95em; }
div.befund p.stelle { color: var(--muted); font-size: .9em; }
a.zurueck { text-decoration: none; }
section.quellen ol { list-style: none; padding: 0; }
section.quellen li { margin: 0 0 .8rem; padding-left: 2.4rem; position: relative; }
section.quellen .nr { position: absolute; left: 0; width: 1.9rem; text-align: right; font-weight: 700; }
section.quellen .titel { display: block; font-weight: 600; overflow-wrap: anywhere; }
section.quellen .meta { display: block; font-size: .85rem; color: var(--muted); }
section.quellen .adresse { display: block; font-size: .85rem; overflow-wrap: anywhere; }
section.quellen li:target, div.befund:target { outline: 2px solid var(--link); outline-offset: 3px; }
footer { color: var(--muted); font-size: .8rem; border-top: 1px solid var(--line); padding-top: .6rem; padding-bottom: 2rem; }
@media (max-width: 560px) {
  body { font-size: 16px; }
  h1 { font-size: 1.5rem; }
  header, nav.inhalt, main, footer { padding: 0 .9rem; }
  header { padding-top: 1.2rem; }
}
@media print {
  @page { size: A4; margin: 18mm 16mm 20mm; }
  body { font-size: 10.5pt; line-height: 1.45; }
  header, nav.inhalt, main, footer { max-width: none; padding: 0; }
  a { color: inherit; }
  .zit a, section.quellen a { color: var(--link); }
  h1, h2, h3, h4 { break-after: avoid; }
  table, pre, blockquote, div.befund, section.quellen li { break-inside: avoid; }
  div.tabelle { overflow: visible; }
  pre { white-space: pre-wrap; }
}
)css";

}  // namespace velmora::present
