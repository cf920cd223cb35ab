// extractPdf: the PDF this tab shows as {url, title, markdown}, read with pdf.js inside the page; or {error} or {notPdf}.
async function extractPdf(librarySource, workerSource, budgetMs) {
  var MAX_BYTES = 32 * 1024 * 1024;
  var MAX_PAGES = 300;
  var MAX_MARKDOWN = 8 * 1024 * 1024;
  var started = performance.now();
  function timeLeft() { return budgetMs - (performance.now() - started); }

  // Text cut to at most limit bytes of UTF-8, on a character boundary.
  function capped(text, limit) {
    if (text.length * 3 <= limit) return text;
    var bytes = new TextEncoder().encode(text);
    if (bytes.length <= limit) return text;
    var end = limit;
    while (end > 0 && (bytes[end] & 0xC0) === 0x80) end--;
    return new TextDecoder().decode(bytes.subarray(0, end));
  }

  // ---- The file's bytes: the document again, from the HTTP cache when it
  // is there, at most MAX_BYTES of it.
  var abort = new AbortController();
  var timer = setTimeout(function () { abort.abort(); }, Math.max(0, timeLeft()));
  var chunks = [];
  var total = 0;
  var tooBig = false;
  try {
    var response = await fetch(location.href, { cache: 'force-cache', signal: abort.signal });
    if (!response.ok) return { error: 'pdf laden: HTTP ' + response.status };
    var reader = response.body.getReader();
    for (;;) {
      var part = await reader.read();
      if (part.done) break;
      if (total + part.value.length > MAX_BYTES) {
        chunks.push(part.value.subarray(0, MAX_BYTES - total));
        total = MAX_BYTES;
        tooBig = true;
        reader.cancel().catch(function () {});
        break;
      }
      chunks.push(part.value);
      total += part.value.length;
    }
  } catch (e) {
    return { error: 'pdf laden: ' + (abort.signal.aborted ? 'zeitlimit überschritten' : String(e && e.message || e)) };
  } finally {
    clearTimeout(timer);
  }
  var data = new Uint8Array(total);
  for (var c = 0, at = 0; c < chunks.length; at += chunks[c].length, c++) data.set(chunks[c], at);
  chunks = null;

  // A PDF starts with its signature within its first KiB.
  var head = String.fromCharCode.apply(null, data.subarray(0, 1024));
  if (head.indexOf('%PDF-') < 0) return { notPdf: true };

  // A file cut short has lost the trailer at its end, which names the
  // document's catalog, and ends inside an object: it is cut back to its
  // last whole object, and a new trailer names the last catalog in it.
  if (tooBig) {
    var text = new TextDecoder('latin1').decode(data);
    var catalog = text.lastIndexOf('/Catalog');
    var opening = catalog < 0 ? null : text.slice(Math.max(0, catalog - 4096), catalog).match(/(\d+)\s+(\d+)\s+obj\b(?![\s\S]*\bobj\b)/);
    var whole = text.lastIndexOf('endobj');
    text = null;
    if (opening && whole > catalog) {
      var trailer = new TextEncoder().encode('\ntrailer\n<< /Root ' + opening[1] + ' ' + opening[2] + ' R >>\n%%EOF\n');
      var repaired = new Uint8Array(whole + 6 + trailer.length);
      repaired.set(data.subarray(0, whole + 6));
      repaired.set(trailer, whole + 6);
      data = repaired;
    }
  }

  // ---- pdf.js, from the module texts. Importing the worker first leaves
  // globalThis.pdfjsWorker behind, so the library runs its worker in this
  // page (no Worker, nothing fetched).
  function moduleURL(text) { return URL.createObjectURL(new Blob([text], { type: 'text/javascript' })); }
  await import(moduleURL(workerSource));
  var pdfjs = await import(moduleURL(librarySource));

  var task = null;
  var doc;
  try {
    task = pdfjs.getDocument({
      data: data,
      docBaseUrl: location.href,
      // Older releases could compile font outlines into functions; this one
      // has no such path left, and the flag keeps it so should that change.
      isEvalSupported: false,
      disableFontFace: true,
      useSystemFonts: false,
      useWasm: false,
      useWorkerFetch: false,
      isOffscreenCanvasSupported: false,
      isImageDecoderSupported: false,
      disableWorkerRendering: true,
      enableXfa: false,
      maxImageSize: 0,  // images are never decoded: none is needed for text
      fontExtraProperties: true,  // the fonts' names, for bold type
      stopAtErrors: false,
      verbosity: 0
    });
    doc = await task.promise;
  } catch (e) {
    if (task) task.destroy().catch(function () {});
    if (e && e.name === 'PasswordException') return { error: 'pdf verschlüsselt' };
    if (tooBig) return { error: 'pdf zu groß: mehr als 32 MiB, und ihr anfang allein ist nicht lesbar' };
    return { error: 'pdf beschädigt: ' + String(e && e.message || e) };
  }

  try {
    return await readDocument(pdfjs, doc);
  } finally {
    task.destroy().catch(function () {});
  }

  async function readDocument(pdfjs, doc) {
    var count = doc.numPages;
    if (!count) return { error: 'pdf beschädigt: keine seiten' };
    var want = Math.min(count, MAX_PAGES);
    var fonts = new Map();  // font id -> bold
    var pages = [];
    var failed = 0;
    var outOfTime = false;
    for (var n = 1; n <= want; n++) {
      if (n > 1 && timeLeft() <= 0) {
        outOfTime = true;
        break;
      }
      try {
        pages.push(await readPage(pdfjs, doc, n, fonts));
      } catch (e) {
        failed++;
      }
    }
    if (!pages.length) return { error: 'pdf beschädigt: keine seite lesbar' };

    var meta = null;
    try { meta = await doc.getMetadata(); } catch (e) { meta = null; }

    var letters = 0;
    for (var p = 0; p < pages.length; p++) {
      for (var f = 0; f < pages[p].frags.length; f++) {
        var m = pages[p].frags[f].text.match(/\p{L}/gu);
        letters += m ? m.length : 0;
      }
    }
    // A scan holds pictures of its pages and at most a stray stamp of text.
    if (letters < 8 * pages.length) return { error: 'pdf ohne text' };

    dropRunningLines(pages);
    var lines = [];
    for (var q = 0; q < pages.length; q++) Array.prototype.push.apply(lines, readingOrder(pages[q], q));
    var blocks = paragraphs(lines);
    var out = render(blocks);

    var title = metaTitle(meta) || out.firstHeading || '';
    var notes = [];
    if (tooBig) notes.push('Gekürzt: die Datei ist größer als 32 MiB, gelesen wurde ihr Anfang (' + pages.length + ' Seiten).');
    if (count > want) notes.push('Gekürzt: gelesen wurden die ersten ' + want + ' von ' + count + ' Seiten.');
    if (outOfTime) notes.push('Gekürzt: in der verfügbaren Zeit gelesen wurden ' + (pages.length + failed) + ' von ' + count + ' Seiten.');
    if (failed) notes.push(failed + ' Seiten waren nicht lesbar.');
    var markdown = out.markdown;
    if (notes.length) markdown += '\n\n---\n\n' + notes.map(function (t) { return '*' + t + '*'; }).join('\n\n');
    markdown = markdown.replace(/\n{3,}/g, '\n\n').trim();
    return { url: location.href, title: capped(title.trim(), 64 * 1024), markdown: capped(markdown, MAX_MARKDOWN) };
  }

  // ---- One page: its text runs as fragments, each a run of words on one
  // baseline, in page coordinates from the top left.
  async function readPage(pdfjs, doc, n, fonts) {
    var page = await doc.getPage(n);
    try {
      var view = page.view;  // [x0, y0, x1, y1], y up
      var height = view[3] - view[1];
      var content = await page.getTextContent();
      // The fonts' names say which are bold; pdf.js hands them over only
      // with a page's drawing operations, which it builds without images.
      var unknown = content.items.some(function (it) { return it.fontName && !fonts.has(it.fontName); });
      if (unknown) {
        try {
          await page.getOperatorList({ annotationMode: pdfjs.AnnotationMode.DISABLE });
        } catch (e) { /* bold type stays unknown */ }
        var ids = new Set();
        content.items.forEach(function (it) { if (it.fontName && !fonts.has(it.fontName)) ids.add(it.fontName); });
        for (var id of ids) {
          var font = await Promise.race([
            new Promise(function (resolve) {
              try { page.commonObjs.get(id, resolve); } catch (e) { resolve(null); }
            }),
            new Promise(function (resolve) { setTimeout(resolve, 1000, null); })
          ]);
          var name = font && typeof font === 'object' ? String(font.name || '') : '';
          fonts.set(id, !!(font && typeof font === 'object' &&
                           (font.bold || font.black || /bold|black|heavy|semibold|demi/i.test(name))));
        }
      }
      var links = [];
      try {
        var annotations = await page.getAnnotations({ intent: 'display' });
        annotations.forEach(function (a) {
          var url = a.url || a.unsafeUrl;
          if (a.subtype !== 'Link' || typeof url !== 'string' || !/^(https?|mailto):/i.test(url) || !a.rect) return;
          links.push({ x0: Math.min(a.rect[0], a.rect[2]), x1: Math.max(a.rect[0], a.rect[2]),
                       y0: Math.min(a.rect[1], a.rect[3]), y1: Math.max(a.rect[1], a.rect[3]), url: url });
        });
      } catch (e) { links = []; }

      var items = [];
      content.items.forEach(function (it) {
        if (typeof it.str !== 'string' || !it.transform || !/\S/.test(it.str)) return;
        var t = it.transform;
        // Turned text (margin stamps, axis labels) is no part of the reading.
        if (Math.abs(t[1]) > 0.01 * Math.abs(t[0]) || Math.abs(t[2]) > 0.01 * Math.abs(t[3]) || t[0] <= 0) return;
        var size = Math.abs(t[3]) || it.height || 1;
        var x = t[4];
        var width = it.width || 0;
        var y = t[5];
        items.push({ x0: x, x1: x + width, base: y, top: view[3] - y, size: size,
                     bold: fonts.get(it.fontName) === true, segs: linkSegments(it.str, x, width, y, size, links) });
      });
      return { height: height, frags: fragments(items) };
    } finally {
      page.cleanup();
    }
  }

  // The text of one run cut where link areas begin and end: each character
  // belongs to the link whose area holds its middle.
  function linkSegments(str, x, width, y, size, links) {
    if (!links.length) return [{ text: str, url: null }];
    var segs = [];
    var chars = Array.from(str);
    for (var i = 0; i < chars.length; i++) {
      var mid = x + width * (i + 0.5) / chars.length;
      var url = null;
      for (var k = 0; k < links.length; k++) {
        var l = links[k];
        if (mid >= l.x0 && mid <= l.x1 && y + 0.3 * size >= l.y0 && y <= l.y1) {
          url = l.url;
          break;
        }
      }
      if (segs.length && segs[segs.length - 1].url === url) segs[segs.length - 1].text += chars[i];
      else segs.push({ text: chars[i], url: url });
    }
    return segs;
  }

  // Runs on one baseline become fragments; a gap wider than a word space
  // (a column's gutter, a table's cell) separates two.
  function fragments(items) {
    items.sort(function (a, b) { return a.top - b.top || a.x0 - b.x0; });
    var rows = [];
    items.forEach(function (it) {
      var row = rows.length ? rows[rows.length - 1] : null;
      if (row && Math.abs(it.top - row.top) <= 0.35 * Math.min(it.size, row.size)) row.items.push(it);
      else rows.push({ top: it.top, size: it.size, items: [it] });
    });
    var frags = [];
    rows.forEach(function (row) {
      row.items.sort(function (a, b) { return a.x0 - b.x0; });
      var cur = null;
      row.items.forEach(function (it) {
        var size = cur ? Math.max(cur.size, it.size) : it.size;
        if (cur && it.x0 - cur.x1 > 0.9 * size) {
          frags.push(finish(cur));
          cur = null;
        }
        if (!cur) {
          cur = { x0: it.x0, x1: it.x1, top: it.top, size: it.size, parts: [it] };
          return;
        }
        // The same run drawn twice (a poor man's bold) is read once.
        var last = cur.parts[cur.parts.length - 1];
        if (Math.abs(it.x0 - last.x0) < 0.5 && plain(it.segs) === plain(last.segs)) return;
        cur.parts.push(it);
        cur.x1 = Math.max(cur.x1, it.x1);
      });
      if (cur) frags.push(finish(cur));
    });
    return frags;
  }

  function plain(segs) { return segs.map(function (s) { return s.text; }).join(''); }

  // A fragment's text, its words spaced where the runs leave a gap; its
  // size and weight are those of most of its characters.
  function finish(frag) {
    var segs = [];
    var weight = new Map();
    var boldChars = 0;
    var allChars = 0;
    var prev = null;
    frag.parts.forEach(function (it) {
      var text = plain(it.segs);
      var chars = text.replace(/\s/g, '').length;
      allChars += chars;
      if (it.bold) boldChars += chars;
      var key = Math.round(it.size * 2) / 2;
      weight.set(key, (weight.get(key) || 0) + chars);
      var space = prev && it.x0 - prev.x1 > 0.12 * Math.min(it.size, prev.size) &&
                  !/\s$/.test(plain(prev.segs)) && !/^\s/.test(text);
      it.segs.forEach(function (s, i) {
        var t = (i === 0 && space ? ' ' : '') + s.text;
        if (segs.length && segs[segs.length - 1].url === s.url) segs[segs.length - 1].text += t;
        else segs.push({ text: t, url: s.url });
      });
      prev = it;
    });
    var size = frag.size;
    var best = -1;
    weight.forEach(function (w, s) { if (w > best) { best = w; size = s; } });
    segs.forEach(function (s) { s.text = s.text.replace(/\s+/g, ' '); });
    return { x0: frag.x0, x1: frag.x1, top: frag.top, size: size, bold: allChars > 0 && boldChars >= 0.8 * allChars,
             segs: segs, text: plain(segs).trim() };
  }

  // Running heads and feet: lines near a page's top or bottom edge that
  // recur (digits aside) on at least half of the pages, and page numbers
  // alone there, are dropped.
  function dropRunningLines(pages) {
    function edge(page, f) { return f.top < 0.12 * page.height || f.top > 0.88 * page.height; }
    function key(f) { return f.text.toLowerCase().replace(/\d+/g, '#').replace(/\s+/g, ' ').trim(); }
    var seen = new Map();
    pages.forEach(function (page) {
      var keys = new Set();
      page.frags.forEach(function (f) { if (edge(page, f)) keys.add(key(f)); });
      keys.forEach(function (k) { seen.set(k, (seen.get(k) || 0) + 1); });
    });
    var recurring = Math.max(2, Math.ceil(pages.length / 2));
    var pageNumber = /^(?:-\s*)?(?:(?:page|seite|s\.|p\.)\s*)?(?:#|[ivxlc]+)(?:\s*(?:\/|of|von|-)\s*#)?(?:\s*-)?$/;
    pages.forEach(function (page) {
      page.frags = page.frags.filter(function (f) {
        if (!edge(page, f)) return true;
        var k = key(f);
        return !(pageNumber.test(k) || (pages.length > 1 && seen.get(k) >= recurring));
      });
    });
  }

  // A page's fragments in reading order. Columns are found where a strip of
  // the page runs free of text between fragments on both sides (fragments
  // that reach across it, a title or a footnote over the full width, are
  // allowed a few); from top to bottom, what lies between two such wide
  // lines is read column by column.
  function readingOrder(page, pageIndex) {
    var frags = page.frags;
    if (!frags.length) return [];
    var left = Infinity, right = -Infinity;
    frags.forEach(function (f) { left = Math.min(left, f.x0); right = Math.max(right, f.x1); });
    var gutters = [];
    var narrow = frags.filter(function (f) { return f.x1 - f.x0 < 0.6 * (right - left); });
    if (narrow.length >= 6) {
      var x0 = Math.floor(left), width = Math.ceil(right) - x0 + 1;
      var cover = new Int32Array(width);
      narrow.forEach(function (f) {
        for (var x = Math.floor(f.x0) - x0 + 1; x < Math.ceil(f.x1) - x0; x++) cover[x]++;
      });
      var allowed = Math.max(1, Math.floor(0.05 * narrow.length));
      var sizes = frags.map(function (f) { return f.size; }).sort(function (a, b) { return a - b; });
      var body = sizes[sizes.length >> 1];
      for (var x = 0; x < width;) {
        if (cover[x] > allowed) { x++; continue; }
        var start = x;
        while (x < width && cover[x] <= allowed) x++;
        var g0 = start + x0, g1 = x + x0;
        if (g1 - g0 < 0.5 * body) continue;
        var before = narrow.filter(function (f) { return f.x1 <= g0 + 1; }).length;
        var after = narrow.filter(function (f) { return f.x0 >= g1 - 1; }).length;
        if (before >= 3 && after >= 3) gutters.push([g0, g1]);
      }
    }
    function column(f) {
      var c = 0;
      for (var i = 0; i < gutters.length; i++) {
        var g = gutters[i];
        if (f.x0 < g[0] && f.x1 > g[1]) return -1;  // across a gutter
        if ((f.x0 + f.x1) / 2 > g[1]) c = i + 1;
      }
      return c;
    }
    var sorted = frags.slice().sort(function (a, b) { return a.top - b.top || a.x0 - b.x0; });
    var order = [];
    var band = [];
    var bandNo = 0;
    function flush() {
      band.sort(function (a, b) { return a.col - b.col || a.f.top - b.f.top || a.f.x0 - b.f.x0; });
      band.forEach(function (e) { order.push(line(e.f, pageIndex, bandNo, e.col)); });
      band = [];
      bandNo++;
    }
    sorted.forEach(function (f) {
      var c = gutters.length ? column(f) : 0;
      if (c < 0) {
        flush();
        order.push(line(f, pageIndex, bandNo, 0));
        bandNo++;
      } else {
        band.push({ f: f, col: c });
      }
    });
    flush();
    // Fragments of one column on one baseline (a justified line split at
    // a wide space) are one line.
    var merged = [];
    order.forEach(function (l) {
      var prev = merged.length ? merged[merged.length - 1] : null;
      if (prev && prev.page === l.page && prev.band === l.band && prev.col === l.col &&
          Math.abs(prev.top - l.top) <= 0.35 * Math.min(prev.size, l.size) && l.x0 >= prev.x1) {
        prev.segs = prev.segs.concat([{ text: ' ', url: null }], l.segs);
        prev.text = prev.text + ' ' + l.text;
        prev.x1 = l.x1;
        prev.bold = prev.bold && l.bold;
        return;
      }
      merged.push(l);
    });
    return merged;
  }

  function line(f, page, band, col) {
    return { page: page, band: band, col: col, top: f.top, x0: f.x0, x1: f.x1, size: f.size, bold: f.bold,
             segs: f.segs.map(function (s) { return { text: s.text, url: s.url }; }), text: f.text };
  }

  // Lines become paragraphs: a new one starts at a change of type size or
  // weight, after a gap wider than the usual line spacing, after a short
  // line that ends a sentence, or where a column or page turns and the
  // sentence does not go on.
  function paragraphs(lines) {
    var spacing = [];
    for (var i = 1; i < lines.length; i++) {
      var a = lines[i - 1], b = lines[i];
      if (a.page === b.page && a.band === b.band && a.col === b.col && Math.abs(a.size - b.size) < 0.5) {
        var d = b.top - a.top;
        if (d > 0.5 * a.size && d < 3 * a.size) spacing.push(d / a.size);
      }
    }
    spacing.sort(function (x, y) { return x - y; });
    // A document of a few paragraphs has only their gaps to measure; no
    // line spacing is wider than about 1.7 times the type's size.
    var usual = Math.min(spacing.length ? spacing[spacing.length >> 1] : 1.2, 1.7);
    // The right edge of each column of each page, for lines cut short.
    var edges = new Map();
    lines.forEach(function (l) {
      var k = l.page + '/' + l.band + '/' + l.col;
      edges.set(k, Math.max(edges.get(k) || -Infinity, l.x1));
    });

    var blocks = [];
    var cur = null;
    lines.forEach(function (l) {
      if (cur) {
        var p = cur.last;
        var sameFlow = p.page === l.page && p.band === l.band && p.col === l.col;
        var ends = /[.!?:;"”»)]$/.test(p.text);
        var goesOn = /[-\u2010\u00AD]$/.test(p.text) || (/^[\p{Ll}]/u.test(l.text) && !ends);
        var split = Math.abs(p.size - l.size) >= 0.5 || p.bold !== l.bold;
        if (!split && sameFlow) {
          var gap = (l.top - p.top) / p.size;
          var short = p.x1 < edges.get(p.page + '/' + p.band + '/' + p.col) - 3 * p.size;
          if (gap > usual * 1.3 + 0.1 || gap < 0 || (ends && short)) split = true;
        } else if (!split && !goesOn) {
          split = true;
        }
        if (!split) {
          join(cur, l);
          return;
        }
        blocks.push(cur);
      }
      cur = { size: l.size, bold: l.bold, lines: 1, segs: l.segs.slice(), last: l, text: l.text };
    });
    if (cur) blocks.push(cur);
    return blocks;
  }

  // Appends a line to a paragraph; a word hyphenated at the line's end is
  // joined again when the line below goes on in lower case.
  function join(block, l) {
    var last = block.segs[block.segs.length - 1];
    var next = l.segs.slice();
    var hyphen = /(\p{L})[-\u2010\u00AD]$/u;
    var soft = /\u00AD$/.test(last.text);
    if (soft || (hyphen.test(last.text.trimEnd()) && /^\p{Ll}/u.test(l.text))) {
      last.text = last.text.trimEnd().replace(/[-\u2010\u00AD]$/, '');
      next[0] = { text: next[0].text.replace(/^\s+/, ''), url: next[0].url };
    } else {
      last.text = last.text.replace(/\s+$/, '');
      next[0] = { text: ' ' + next[0].text.replace(/^\s+/, ''), url: next[0].url };
    }
    next.forEach(function (s) {
      var end = block.segs[block.segs.length - 1];
      if (end.url === s.url) end.text += s.text;
      else block.segs.push({ text: s.text, url: s.url });
    });
    block.lines++;
    block.last = l;
    block.text = plain(block.segs);
  }

  // Headings are short paragraphs in a larger type than the body's (the
  // size of most characters), or in bold at the body's size; the largest
  // sizes get the fewest number signs.
  function render(blocks) {
    var weight = new Map();
    blocks.forEach(function (b) {
      var n = b.text.replace(/\s/g, '').length;
      weight.set(b.size, (weight.get(b.size) || 0) + n);
    });
    var body = 0, best = -1;
    weight.forEach(function (w, s) { if (w > best) { best = w; body = s; } });
    function headingLike(b) {
      var t = b.text.trim();
      return t.length > 0 && t.length <= 200 && b.lines <= 3 && /\p{L}/u.test(t);
    }
    var larger = [];
    blocks.forEach(function (b) {
      if (headingLike(b) && b.size >= body * 1.15 && larger.indexOf(b.size) < 0) larger.push(b.size);
    });
    larger.sort(function (a, b) { return b - a; });
    larger = larger.slice(0, 3);
    var parts = [];
    var firstHeading = '';
    blocks.forEach(function (b) {
      var text = markdownText(b.segs);
      if (!text) return;
      var level = 0;
      if (headingLike(b)) {
        if (b.size >= body * 1.15) level = larger.indexOf(b.size) + 1 || larger.length + 1;
        else if (b.bold && b.size >= body * 0.95 && b.text.length <= 120 && !/[.,;]$/.test(b.text.trim())) level = larger.length + 1;
      }
      if (level) {
        level = Math.min(level, 4);
        if (!firstHeading) firstHeading = b.text.trim();
        parts.push('#'.repeat(level) + ' ' + text);
      } else {
        parts.push(text);
      }
    });
    return { markdown: parts.join('\n\n'), firstHeading: firstHeading };
  }

  function markdownText(segs) {
    var out = '';
    segs.forEach(function (s) {
      if (!s.url) {
        out += s.text;
        return;
      }
      var lead = s.text.match(/^\s*/)[0], trail = s.text.match(/\s*$/)[0];
      var inner = s.text.trim();
      if (!inner) {
        out += s.text;
        return;
      }
      out += lead + '[' + inner.replace(/([\[\]\\])/g, '\\$1') + '](' + s.url.replace(/([()\s])/g, function (c) {
        return encodeURIComponent(c);
      }) + ')' + trail;
    });
    return out.replace(/\s+/g, ' ').trim();
  }

  // The title the document names itself, unless it is a file's name or a
  // word processor's placeholder.
  function metaTitle(meta) {
    if (!meta) return '';
    var candidates = [];
    if (meta.info && typeof meta.info.Title === 'string') candidates.push(meta.info.Title);
    try {
      if (meta.metadata && meta.metadata.get('dc:title')) candidates.push(String(meta.metadata.get('dc:title')));
    } catch (e) { /* no XMP title */ }
    for (var i = 0; i < candidates.length; i++) {
      var t = candidates[i].replace(/\s+/g, ' ').trim();
      if (!t || /^(untitled|unbenannt|ohne titel|document|dokument\d*)$/i.test(t)) continue;
      if (/^microsoft (word|powerpoint|excel) - /i.test(t) || /\.(docx?|pdf|tex|dvi|indd|odt|rtf|pptx?|xlsx?|html?)$/i.test(t)) continue;
      if (/^(https?|file):/i.test(t)) continue;
      return t;
    }
    return '';
  }
}
