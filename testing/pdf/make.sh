#!/usr/bin/env bash
# Writes the test PDFs of this folder anew: Chromium prints small HTML
# documents, qpdf (Debian package qpdf) encrypts one of them. Run it by hand
# after changing a document here, and check the tests that read them
# (crawler_test --gtest_filter='PdfTest.*'); the tests never run it.
#
#   columns.pdf    two justified columns, words hyphenated at line ends
#                  (soft hyphens), a bold heading at the body's size, a
#                  link, the browser's running header (date, title) and
#                  footer (address, "n/m"); its title in the metadata
#                  differs from its first heading
#   plain.pdf      one column, no title in the document: the first
#                  heading names it
#   scan.pdf       a page that is only a picture, no text layer
#   encrypted.pdf  plain.pdf, opened only with a password
#   studie.pdf     a German study on heat pumps for the end-to-end tests'
#                  fake web: its title in the metadata, a marker sentence,
#                  a link
#   table.pdf      a table of 120 rows (town, year, count, share) over four
#                  pages, its head repeated atop each, numbers set right,
#                  the browser's running header and footer; table.txt holds
#                  the rows as the reader writes them in Markdown
#   rtl.pdf        Hebrew in two columns, right to left, and Arabic so on
#                  a second page: the right column is read first
set -euo pipefail
cd "$(dirname "$0")"
chromium=${CHROME_PATH:-chromium}
work=$(mktemp -d /tmp/velmora-pdf.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A hyphenation point in every long word; the narrow columns break many of
# them at a line's end.
long() { sed 's/\([aeiou]\)\([bcdfgklmnprstvz]\)\([aeiouy]\)/\1\2\&shy;\3/g' <<<"$1"; }

cat >"$work/columns.html" <<HTML
<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Heat pumps in old buildings: a field study</title>
<style>
  @page { margin: 22mm 16mm; }
  body { font: 16pt/1.4 serif; margin: 0; }
  h1 { font: bold 24pt sans-serif; margin: 0 0 14pt; }
  h2 { font: bold 16pt serif; margin: 14pt 0 4pt; }
  .cols { column-count: 2; column-gap: 10mm; text-align: justify; hyphens: manual; }
  p { margin: 0 0 10pt; }
</style></head><body>
<h1>Results of the field study</h1>
<div class="cols">
<p>Paragraph one opens the left column. $(long "The interdisciplinary investigation examined characteristically unrepresentative installations, comprehensively documenting thermodynamically unfavourable circumstances across residential neighbourhoods.")</p>
<p>Paragraph two follows below it. $(long "Refurbishment recommendations emphasised ventilation, insulation and weatherproofing, while administrators reconsidered responsibilities regarding maintenance and accommodation.")</p>
<h2>Method of measurement</h2>
<p>Paragraph three describes the method. $(long "Measurements originated from electricity meters, temperature recorders and questionnaires; experimentation demonstrated considerable variability between otherwise indistinguishable households.")</p>
<p>Paragraph four cites <a href="https://example.org/heat-pump-study">the published data set</a> for every figure. $(long "Subsequently, representatives investigated unanticipated irregularities, and the documentation acknowledges uncertainties honestly.")</p>
<p>Paragraph five closes the study. $(long "Notwithstanding occasional interruptions, installations performed satisfactorily, and the municipality recommends continuation, particularly in neighbourhoods with comparable characteristics and infrastructure.")</p>
<p>Paragraph six adds a remark on costs. $(long "Electricity expenditures fluctuated considerably; nevertheless, households experienced economically acceptable circumstances throughout the investigation and afterwards.")</p>
<p>Paragraph seven lists open questions. $(long "Unresolved considerations include refrigerants, noise, and the compatibility of underfloor distribution with historically protected architecture and extraordinarily thick masonry.")</p>
<p>Paragraph eight ends the document.</p>
</div></body></html>
HTML

cat >"$work/plain.html" <<'HTML'
<!doctype html><html lang="en"><head><meta charset="utf-8">
<style>body { font: 11pt/1.5 serif; } h1 { font: bold 20pt sans-serif; }</style></head><body>
<h1>Annual report of the cooperative</h1>
<p>The cooperative grew by twelve members this year and opened a second workshop.</p>
<p>Its accounts close with a small surplus, which the assembly carries forward.</p>
</body></html>
HTML

cat >"$work/studie.html" <<'HTML'
<!doctype html><html lang="de"><head><meta charset="utf-8">
<title>Feldstudie: Wärmepumpen in Bestandsgebäuden</title>
<style>body { font: 11pt/1.5 serif; } h1 { font: bold 20pt sans-serif; } h2 { font: bold 14pt sans-serif; }</style></head><body>
<h1>Wärmepumpen in Bestandsgebäuden</h1>
<p>Die Feldstudie begleitete 56 Wärmepumpen in Häusern, die zwischen 1890 und 1975 gebaut wurden.</p>
<h2>Ergebnisse</h2>
<p>Die mittlere Jahresarbeitszahl der Luft-Wasser-Wärmepumpe lag bei 3,1, die der Erdwärmepumpe bei 4,1.
PDF-MARKER-STUDIE: Auch ohne vollständige Sanierung heizte jede untersuchte Wärmepumpe das Haus warm.</p>
<p>Mehr zur Förderung steht auf <a href="https://example.org/foerderung-waermepumpe">der Seite zur Förderung</a>.</p>
</body></html>
HTML

python3 - "$work/table.html" table.txt <<'PY'
import sys
towns = ["Aachen", "Bamberg", "Bad Oeynhausen", "Cottbus", "Dessau-Roßlau", "Erlangen", "Flensburg", "Görlitz",
         "Hildesheim", "Ingolstadt", "Jena", "Kaiserslautern", "Lüneburg", "Marburg", "Neubrandenburg", "Offenburg",
         "Passau", "Quedlinburg", "Rosenheim", "Schwäbisch Hall", "Trier", "Ulm", "Villingen-Schwenningen", "Weimar",
         "Zwickau", "Bautzen", "Coburg", "Detmold", "Emden", "Fulda", "Goslar", "Hameln", "Iserlohn", "Kempten",
         "Landshut", "Minden", "Neuruppin", "Oldenburg", "Pforzheim", "Rastatt"]
rows, md = [], ["| Town | Year | Count | Share |", "| --- | --- | --- | --- |"]
seed = 7
for town in towns:
    for year in (2021, 2022, 2023):
        seed = (seed * 1103515245 + 12345) % 2**31
        count = 200 + seed % 48000
        share = "%.1f" % ((seed >> 8) % 997 / 10)
        rows.append("<tr><td>%s</td><td>%d</td><td>%d</td><td>%s</td></tr>" % (town, year, count, share))
        md.append("| %s | %d | %d | %s |" % (town, year, count, share))
open(sys.argv[1], "w").write("""<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Heat pumps installed per town</title>
<style>
  body { font: 13pt/1.3 serif; }
  table { border-collapse: collapse; }
  th, td { padding: 3pt 14pt; text-align: left; }
  td:nth-child(n+2), th:nth-child(n+2) { text-align: right; }
  thead th { border-bottom: 1pt solid #000; }
</style></head><body>
<h1>Heat pumps installed per town</h1>
<p>The table lists the heat pumps that each town registered in a year and their share of all new heating systems, in per cent.</p>
<table><thead><tr><th>Town</th><th>Year</th><th>Count</th><th>Share</th></tr></thead><tbody>
%s
</tbody></table>
<p>Figures for 2023 are provisional.</p>
</body></html>""" % "\n".join(rows))
open(sys.argv[2], "w").write("\n".join(md) + "\n")
PY

cat >"$work/rtl.html" <<'HTML'
<!doctype html><html lang="he" dir="rtl"><head><meta charset="utf-8">
<title>מחקר שדה על משאבות חום</title>
<style>
  body { font: 16pt/1.4 serif; margin: 0; }
  h1 { font: bold 24pt sans-serif; margin: 0 0 14pt; }
  .cols { column-count: 2; column-gap: 10mm; }
  p { margin: 0 0 10pt; break-inside: avoid; }
</style></head><body>
<h1>תוצאות המחקר</h1>
<div class="cols">
<p>הפסקה הראשונה פותחת את הטור הימני ומתארת את מטרת המחקר בשכונות הוותיקות של העיר.</p>
<p>הפסקה השנייה מסבירה כיצד נאספו הנתונים מן המונים החשמליים ומן השאלונים של הדיירים.</p>
<p>הפסקה השלישית מציגה את התוצאות העיקריות ומשווה בין הבתים הישנים לבתים החדשים.</p>
<p>הפסקה הרביעית דנה בעלויות החימום ובחיסכון שהושג במהלך החורף הקר.</p>
<p>הפסקה החמישית מונה את השאלות הפתוחות ואת הצעות ההמשך של צוות המחקר.</p>
<p>הפסקה השישית חותמת את המסמך ומודה לכל המשתתפים.</p>
</div>
<div class="cols" lang="ar" style="break-before: page; font-family: sans-serif">
<p>الفقرة الأولى تفتح العمود الأيمن وتصف هدف الدراسة في الأحياء القديمة من المدينة.</p>
<p>الفقرة الثانية تشرح كيف جمعت البيانات من العدادات الكهربائية ومن استبيانات السكان.</p>
<p>الفقرة الثالثة تعرض النتائج الرئيسية وتقارن بين البيوت القديمة والبيوت الجديدة.</p>
<p>الفقرة الرابعة تناقش تكاليف التدفئة والتوفير الذي تحقق خلال الشتاء البارد.</p>
</div></body></html>
HTML

# A grey picture with a dark frame, as a scanner would give it.
python3 - "$work/scan.png" <<'PY'
import struct, sys, zlib
w, h = 240, 320
rows = b"".join(b"\x00" + bytes(40 if x < 6 or x >= w - 6 or y < 6 or y >= h - 6 else 200 + (x * y) % 40
                                  for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
cat >"$work/scan.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><style>@page { margin: 10mm; }</style></head>
<body style="margin:0"><img src="scan.png" style="width:120mm"></body></html>
HTML

print() {
  "$chromium" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
    --run-all-compositor-stages-before-draw "$@" >/dev/null 2>&1
}
print --print-to-pdf="$work/columns.pdf" "file://$work/columns.html"
print --no-pdf-header-footer --print-to-pdf="$work/plain.pdf" "file://$work/plain.html"
print --no-pdf-header-footer --print-to-pdf="$work/scan.pdf" "file://$work/scan.html"
print --no-pdf-header-footer --print-to-pdf="$work/studie.pdf" "file://$work/studie.html"
print --print-to-pdf="$work/table.pdf" "file://$work/table.html"
print --no-pdf-header-footer --print-to-pdf="$work/rtl.pdf" "file://$work/rtl.html"
qpdf --encrypt reader-secret owner-secret 256 -- "$work/plain.pdf" "$work/encrypted.pdf"

cp "$work/columns.pdf" "$work/plain.pdf" "$work/scan.pdf" "$work/encrypted.pdf" "$work/studie.pdf" \
   "$work/table.pdf" "$work/rtl.pdf" .
ls -l columns.pdf plain.pdf scan.pdf encrypted.pdf studie.pdf table.pdf rtl.pdf table.txt
