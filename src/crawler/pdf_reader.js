// extractPdf: the PDF this tab shows as {url, title, markdown}, read with pdf.js inside the page; or {error} or {notPdf}.
async function extractPdf(librarySource, workerSource, budgetMs) {
  var MAX_BYTES = 32 * 1024 * 1024;
  // A larger file is read through range requests when its server answers
  // them: its first MAX_BYTES, its end (where the cross-reference data and,
  // in many files, the catalog and page tree stand) and what pages need, at
  // most MAX_RANGE_BYTES more, of a file of at most MAX_RANGE_FILE.
  var MAX_RANGE_FILE = 256 * 1024 * 1024;
  var MAX_RANGE_BYTES = 32 * 1024 * 1024;
  // Without ranges a larger file keeps its first MAX_BYTES and its last
  // TAIL_BYTES; at most MAX_STREAMED bytes past the first are downloaded to
  // reach its end, and at most MAX_UNPACKED bytes of object streams are
  // unpacked in the repair.
  var TAIL_BYTES = 16 * 1024 * 1024;
  var MAX_STREAMED = 480 * 1024 * 1024;
  var MAX_UNPACKED = 32 * 1024 * 1024;
  var MAX_PAGES = 300;
  var MAX_MARKDOWN = 8 * 1024 * 1024;
  // The bold-font probe reads a page's drawing operations, which on a page
  // of countless paths takes long: it gets this long, then bold stays unknown.
  var FONT_PROBE_MS = 1500;
  var started = performance.now();
  var tableCount = 0;  // tables found so far, their numbers
  function timeLeft() { return budgetMs - (performance.now() - started); }
  // What a download may leave of the budget for the reading; a download
  // still under way then is cut there.
  var readReserve = Math.min(15000, Math.max(2000, 0.35 * budgetMs));
  var TIMED_OUT = {};
  // The promise's value, or TIMED_OUT once ms have passed.
  function within(promise, ms) {
    var timer;
    return Promise.race([
      promise,
      new Promise(function (resolve) { timer = setTimeout(resolve, Math.max(0, ms), TIMED_OUT); })
    ]).finally(function () { clearTimeout(timer); });
  }

  // Text cut to at most limit bytes of UTF-8, on a character boundary.
  function capped(text, limit) {
    if (text.length * 3 <= limit) return text;
    var bytes = new TextEncoder().encode(text);
    if (bytes.length <= limit) return text;
    var end = limit;
    while (end > 0 && (bytes[end] & 0xC0) === 0x80) end--;
    return new TextDecoder().decode(bytes.subarray(0, end));
  }

  // ---- pdf.js, from the module texts. Its worker runs in a worker thread
  // of its own, so that this page can keep time while it works and end it;
  // where no worker can start, pdf.js runs it in this page. The worker
  // starts beside the download, and ends with the reading.
  function moduleURL(text) { return URL.createObjectURL(new Blob([text], { type: 'text/javascript' })); }
  var pdfjs = await import(moduleURL(librarySource));
  pdfjs.GlobalWorkerOptions.workerSrc = moduleURL(workerSource);
  var worker = new pdfjs.PDFWorker({ verbosity: 0 });
  // What the reading found about the file: cut short for its size or for
  // time, read through range requests.
  // endRead: the end of a file cut in its middle was read too.
  var tooBig = false, slowCut = false, ranged = null, endRead = false;
  try {
    return await readFile();
  } finally {
    worker.destroy();
  }

  async function readFile() {
    // ---- The file's bytes: the document again, from the HTTP cache when it
    // is there, at most MAX_BYTES of it. A download too slow for the budget
    // is cut where it stands when the time for reading is due.
    var abort = new AbortController();
    slowCut = false;
    var timer = setTimeout(function () { slowCut = true; abort.abort(); }, Math.max(0, timeLeft() - readReserve));
    var head = [], headLength = 0;  // the first MAX_BYTES
    // Past them, without ranges, the download goes on and keeps its last
    // TAIL_BYTES, where the cross-reference data, the catalog and the page
    // tree of many files stand (a browser prints them there, with the
    // pages in object streams); what lies between is dropped.
    var tail = [], tailLength = 0, streamed = 0, dropped = false, atEnd = false;
    tooBig = false;
    ranged = null;
    var length = 0;  // the whole file's, when the server names it
    var reader = null;
    try {
      var response = await fetch(location.href, { cache: 'force-cache', signal: abort.signal });
      if (!response.ok) return { error: 'pdf laden: HTTP ' + response.status };
      if (!response.headers.get('content-encoding')) length = Number(response.headers.get('content-length')) || 0;
      reader = response.body.getReader();
      for (;;) {
        var part = await reader.read();
        if (part.done) {
          atEnd = true;
          break;
        }
        var value = part.value;
        if (headLength < MAX_BYTES) {
          var take = Math.min(value.length, MAX_BYTES - headLength);
          head.push(take === value.length ? value : value.subarray(0, take));
          headLength += take;
          value = value.subarray(take);
          if (!value.length) continue;
        }
        if (!tooBig) {
          tooBig = true;
          if (!isPdf(joined(head, 1024))) {
            reader.cancel().catch(function () {});
            return { notPdf: true };
          }
          // A file the server serves in ranges is read so; the download
          // waits meanwhile.
          if (length > MAX_BYTES && length <= MAX_RANGE_FILE && timeLeft() > 0 && await servesRanges(length)) {
            ranged = { fetched: 0, capped: false };
            reader.cancel().catch(function () {});
            break;
          }
          // A file whose end lies beyond what is downloaded keeps its beginning.
          if (length > MAX_BYTES + MAX_STREAMED) {
            reader.cancel().catch(function () {});
            break;
          }
        }
        tail.push(value);
        tailLength += value.length;
        streamed += value.length;
        while (tailLength - tail[0].length >= TAIL_BYTES) {
          tailLength -= tail.shift().length;
          dropped = true;
        }
        if (streamed > MAX_STREAMED) {
          reader.cancel().catch(function () {});
          break;
        }
      }
    } catch (e) {
      if (!slowCut || !headLength) {
        return { error: 'pdf laden: ' + (abort.signal.aborted ? 'zeitlimit überschritten' : String(e && e.message || e)) };
      }
    } finally {
      clearTimeout(timer);
    }
    var data = joined(head, headLength);
    head = null;
    // The file's end, when what lies between it and the first MAX_BYTES was
    // dropped; a file that was kept whole is read as it is.
    var end = null;
    if (tooBig && !ranged && atEnd) {
      if (!dropped) {
        var whole = new Uint8Array(headLength + tailLength);
        whole.set(data);
        whole.set(joined(tail, tailLength), headLength);
        data = whole;
        whole = null;
        tooBig = false;
      } else {
        end = joined(tail, tailLength);
        if (end.length > TAIL_BYTES) end = end.subarray(end.length - TAIL_BYTES);
      }
    }
    tail = null;
    var cut = tooBig || slowCut;
    endRead = !!end;

    if (!isPdf(data)) return { notPdf: true };

    // A file cut short has lost the trailer at its end, which names the
    // document's catalog, and ends inside an object: it is cut back to its
    // last whole object, and a new trailer names the catalog; where the
    // catalog or pages of its page tree are missing, a new catalog and page
    // tree name the page objects found, those in object streams too.
    if (cut && !ranged) data = await repairCut(data, end);
    end = null;

    var task = null;
    var doc;
    var options = {
      worker: worker,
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
    };
    if (ranged) {
      var transport = new pdfjs.PDFDataRangeTransport(length, data);
      transport.requestDataRange = function (begin, end) {
        ranged.fetched += end - begin;
        // Past the bound the bytes asked for read as empty: what needs them
        // fails, and the reading ends after the page at hand.
        if (ranged.fetched > MAX_RANGE_BYTES) {
          ranged.capped = true;
          transport.onDataRange(begin, new Uint8Array(end - begin));
          return;
        }
        fetch(location.href, { headers: { Range: 'bytes=' + begin + '-' + (end - 1) }, cache: 'no-store' })
          .then(function (r) {
            if (r.status !== 206) throw new Error('HTTP ' + r.status);
            return r.arrayBuffer();
          })
          .then(function (buf) {
            var bytes = new Uint8Array(end - begin);
            bytes.set(new Uint8Array(buf).subarray(0, end - begin));
            transport.onDataRange(begin, bytes);
          })
          .catch(function () {
            ranged.capped = true;
            transport.onDataRange(begin, new Uint8Array(end - begin));
          });
      };
      options.range = transport;
      options.length = length;
      options.disableAutoFetch = true;
      options.disableStream = true;
    } else {
      options.data = data;
    }
    data = null;
    try {
      task = pdfjs.getDocument(options);
      doc = await within(task.promise, timeLeft());
      if (doc === TIMED_OUT) {
        task.destroy().catch(function () {});
        return { error: 'pdf lesen: zeitlimit überschritten beim öffnen' };
      }
    } catch (e) {
      if (task) task.destroy().catch(function () {});
      if (e && e.name === 'PasswordException') return { error: 'pdf verschlüsselt' };
      if (tooBig) return { error: 'pdf zu groß: mehr als 32 MiB, und ihr anfang allein ist nicht lesbar' };
      if (slowCut) return { error: 'pdf laden: zeitlimit überschritten, und der geladene anfang ist nicht lesbar' };
      return { error: 'pdf beschädigt: ' + String(e && e.message || e) };
    }

    try {
      return await readDocument(pdfjs, doc);
    } finally {
      // The document goes; the worker, and with it any page still being
      // read, ends with the reading.
      task.destroy().catch(function () {});
    }
  }

  // A PDF starts with its signature (a byte order mark or white space
  // before it aside); a text that merely mentions it is none.
  function isPdf(bytes) {
    var start = String.fromCharCode.apply(null, bytes.subarray(0, 1024));
    return /^(?:\xEF\xBB\xBF)?\s*%PDF-/.test(start);
  }

  // The chunks as one array, at most limit bytes of them.
  function joined(chunks, limit) {
    var size = 0;
    for (var i = 0; i < chunks.length && size < limit; i++) size += Math.min(chunks[i].length, limit - size);
    var out = new Uint8Array(size);
    for (var c = 0, at = 0; c < chunks.length && at < size; c++) {
      var piece = chunks[c].subarray(0, size - at);
      out.set(piece, at);
      at += piece.length;
    }
    return out;
  }

  // Whether the server answers a range request for the file's end with
  // just that part.
  async function servesRanges(length) {
    try {
      var probe = await within(fetch(location.href, { headers: { Range: 'bytes=' + (length - 1024) + '-' }, cache: 'no-store' }),
                               Math.min(5000, timeLeft()));
      if (probe === TIMED_OUT) return false;
      var range = probe.status === 206 ? probe.headers.get('content-range') || '' : '';
      probe.body && probe.body.cancel().catch(function () {});
      return range.replace(/\s+/g, ' ').toLowerCase() === 'bytes ' + (length - 1024) + '-' + (length - 1) + '/' + length;
    } catch (e) {
      return false;
    }
  }

  // The bytes of a stream compressed with FlateDecode, at most limit of
  // them; what came before a fault in the data, or null.
  async function inflate(bytes, limit) {
    var chunks = [], size = 0;
    try {
      var reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
      for (;;) {
        var part = await within(reader.read(), timeLeft());
        if (part === TIMED_OUT) {
          reader.cancel().catch(function () {});
          break;
        }
        if (part.done) break;
        chunks.push(part.value);
        size += part.value.length;
        if (size > limit) {
          reader.cancel().catch(function () {});
          return null;
        }
      }
    } catch (e) { /* the data ends in a fault: what came before it counts */ }
    return size ? joined(chunks, size) : null;
  }

  // A cut file made readable: its first part back to its last whole object;
  // the end of the file, when it was read, from its first whole object to
  // its last; the objects of the object streams in them, written out
  // plainly; and a trailer naming the catalog, or a new catalog and page
  // tree naming the pages found (whose contents were found too), in the
  // order of the pages the file's own page trees name. Cross-reference
  // data and trailers of the file are made unrecognisable: their offsets
  // no longer hold, and the reader finds the objects by scanning.
  async function repairCut(head, end) {
    var latin1 = new TextDecoder('latin1');
    var parts = [];
    var headText = latin1.decode(head);
    var headEnd = headText.lastIndexOf('endobj');
    if (headEnd >= 0) {
      parts.push({ bytes: head, text: headText, from: 0, to: headEnd + 6 });
    } else {
      var line = headText.search(/[\r\n]/);
      parts.push({ bytes: head, text: headText, from: 0, to: line < 0 ? 0 : line + 1 });
    }
    headText = null;
    if (end) {
      var endText = latin1.decode(end);
      var first = /\d+\s+\d+\s+obj\b/.exec(endText);
      var last = endText.lastIndexOf('endobj');
      if (first && last > first.index) parts.push({ bytes: end, text: endText, from: first.index, to: last + 6 });
      endText = null;
    }

    var objects = new Map();  // number -> {gen, dict}: the last one found
    var found = [];           // numbers of page objects, in the order found
    var highest = 0;
    var streams = [];         // object streams: {part, packing, count, first, start, stop}
    var header = /(\d+)\s+(\d+)\s+obj\b/g;
    parts.forEach(function (p) {
      var text = p.text;
      header.lastIndex = p.from;
      var m;
      while ((m = header.exec(text)) && m.index < p.to) {
        var num = Number(m[1]);
        highest = Math.max(highest, num);
        var at = header.lastIndex;
        var close = text.indexOf('endobj', at);
        if (close < 0 || close + 6 > p.to) break;
        var opens = text.slice(at, close).indexOf('stream');
        var isStream = opens >= 0;
        if (isStream) opens += at;
        var dict = text.slice(at, Math.min(isStream ? opens : close, at + 65536));
        if (isStream && /\/Type\s*\/ObjStm\b/.test(dict)) {
          var begin = opens + 6;
          if (text[begin] === '\r') begin++;
          if (text[begin] === '\n') begin++;
          var stop = text.lastIndexOf('endstream', close);
          var len = /\/Length\s+(\d+)\b(?!\s+\d+\s+R)/.exec(dict);
          if (len && begin + Number(len[1]) <= stop) stop = begin + Number(len[1]);
          var filter = /\/Filter\s*(\[\s*)?\/(\w+)/.exec(dict);
          var count = /\/N\s+(\d+)/.exec(dict), offset = /\/First\s+(\d+)/.exec(dict);
          var packing = !filter ? 'none' : (filter[2] === 'FlateDecode' || filter[2] === 'Fl') &&
                        !/\/Predictor\s+(?:[2-9]|1\d)/.test(dict) ? 'flate' : '';
          if (stop > begin && packing && count && offset) {
            streams.push({ part: p, packing: packing, count: Number(count[1]), first: Number(offset[1]), start: begin, stop: stop });
          }
        }
        note(num, Number(m[2]), dict);
        header.lastIndex = close + 6;
      }
      // Where the file's own cross-reference data and trailers stand.
      p.marks = [];
      var mark = /\/XRef(?![\w.#-])|[\s>](?=xref\s+\d+\s+\d+\s|trailer\s*<<)/g;
      mark.lastIndex = p.from;
      while ((m = mark.exec(text)) && m.index < p.to) p.marks.push(m.index + (m[0] === '/XRef' ? 2 : m[0].length));
      p.text = null;
    });

    // The objects of object streams, written out.
    var extra = [];
    var unpacked = 0;
    for (var s = 0; s < streams.length && unpacked < MAX_UNPACKED && timeLeft() > 0; s++) {
      var st = streams[s];
      var raw = st.part.bytes.subarray(st.start, st.stop);
      var bytes = st.packing === 'none' ? raw : await inflate(raw, MAX_UNPACKED - unpacked);
      if (!bytes) continue;
      unpacked += bytes.length;
      var body = latin1.decode(bytes);
      bytes = null;
      var firstAt = st.first;
      var pairs = body.slice(0, firstAt).trim().split(/\s+/).map(Number);
      var n = Math.min(st.count, pairs.length >> 1);
      for (var k = 0; k < n; k++) {
        var objNum = pairs[2 * k];
        var from = firstAt + pairs[2 * k + 1];
        var to = k + 1 < n ? firstAt + pairs[2 * k + 3] : body.length;
        if (!(objNum > 0) || !(from >= firstAt) || !(to >= from) || to > body.length) continue;
        var text = body.slice(from, to).trim();
        highest = Math.max(highest, objNum);
        note(objNum, 0, text);
        extra.push(objNum + ' 0 obj\n' + text + '\nendobj\n');
      }
    }
    streams = null;

    // What the repair needs of an object: its kind; a page's contents, a
    // page tree node's kids, the catalog's page tree, an array's members.
    function note(num, gen, dict) {
      var type = /\/Type\s*\/(Catalog|Pages|Page)\b/.exec(dict);
      var o = { gen: gen, kind: type ? type[1] : '', refs: null, array: false };
      if (o.kind === 'Page') {
        var direct = /\/Contents\s*\[([^\]]*)\]/.exec(dict);
        o.array = !!direct;
        o.refs = refs(direct ? direct[1] : (/\/Contents\s+(\d+\s+\d+\s+R)/.exec(dict) || ['', ''])[1]);
        found.push(num);
      } else if (o.kind === 'Pages') {
        var kids = /\/Kids\s*\[([^\]]*)\]/.exec(dict);
        o.refs = kids ? refs(kids[1]) : null;
        o.top = !/\/Parent\s/.test(dict);
      } else if (o.kind === 'Catalog') {
        o.refs = refs((/\/Pages\s+(\d+\s+\d+\s+R)/.exec(dict) || ['', ''])[1]);
      } else if (/^\s*\[/.test(dict)) {
        o.array = true;
        o.refs = refs(dict.slice(0, dict.indexOf(']') + 1));
      }
      objects.set(num, o);
    }
    function refs(text) {
      var out = [], r = /(\d+)\s+\d+\s+R\b/g, m;
      while ((m = r.exec(text))) out.push(Number(m[1]));
      return out;
    }
    // A page is read when its contents are there.
    function readable(num) {
      var o = objects.get(num);
      if (!o || o.kind !== 'Page') return false;
      return o.refs.every(function (c) {
        var target = objects.get(c);
        if (!target) return false;
        if (o.array || !target.array) return true;
        return target.refs.every(function (d) { return objects.has(d); });
      });
    }
    // The readable pages under a page tree node, in order; whether all of
    // its pages are.
    var order = [], listed = new Set();
    function walk(num, depth) {
      var o = objects.get(num);
      if (!o || listed.has(num) || depth > 64) return false;
      listed.add(num);
      if (o.kind === 'Page') {
        if (!readable(num)) return false;
        order.push(num);
        return true;
      }
      if (o.kind !== 'Pages' || !o.refs) return false;
      var all = true;
      o.refs.forEach(function (kid) { all = walk(kid, depth + 1) && all; });
      return all;
    }
    var catalog = 0;
    objects.forEach(function (o, num) { if (o.kind === 'Catalog') catalog = num; });
    var complete = false;
    if (catalog) {
      var tree = objects.get(catalog).refs;
      complete = tree.length === 1 && walk(tree[0], 0) && order.length > 0;
    }
    var closing;
    if (complete) {
      closing = '\ntrailer\n<< /Root ' + catalog + ' ' + objects.get(catalog).gen + ' R >>\n%%EOF\n';
    } else {
      objects.forEach(function (o, num) { if (o.kind === 'Pages' && o.top) walk(num, 0); });
      found.forEach(function (num) { if (!listed.has(num) && readable(num)) { listed.add(num); order.push(num); } });
      if (!order.length) return head;
      var kidsList = order.slice(0, MAX_PAGES).map(function (num) { return num + ' ' + objects.get(num).gen + ' R'; });
      var pages = highest + 1, root = highest + 2;
      closing = '\n' + pages + ' 0 obj\n<< /Type /Pages /Kids [' + kidsList.join(' ') + '] /Count ' + kidsList.length + ' >>\nendobj\n' +
                root + ' 0 obj\n<< /Type /Catalog /Pages ' + pages + ' 0 R >>\nendobj\n' +
                'trailer\n<< /Root ' + root + ' 0 R >>\n%%EOF\n';
    }
    objects = null;

    var added = new TextEncoder().encode('\n' + extra.join('') + closing);
    extra = null;
    var size = added.length;
    parts.forEach(function (p) { size += p.to - p.from + 1; });
    var out = new Uint8Array(size);
    var pos = 0;
    parts.forEach(function (p) {
      out.set(p.bytes.subarray(p.from, p.to), pos);
      // "R" of /XRef, "x" of xref, "t" of trailer, to upper or lower case.
      p.marks.forEach(function (at) { out[pos + at - p.from] ^= 0x20; });
      pos += p.to - p.from;
      out[pos++] = 0x0A;
    });
    out.set(added, pos);
    return out;
  }

  async function readDocument(pdfjs, doc) {
    var count = doc.numPages;
    if (!count) return { error: 'pdf beschädigt: keine seiten' };
    var want = Math.min(count, MAX_PAGES);
    var fonts = new Map();  // font id -> bold
    var probe = { ms: FONT_PROBE_MS };
    var pages = [];
    var failed = 0;
    var outOfTime = false;
    for (var n = 1; n <= want; n++) {
      if (ranged && ranged.capped) break;
      if (timeLeft() <= 0) {
        outOfTime = true;
        break;
      }
      // Each page against the time left: a page that takes longer ends
      // the reading, and the pages read so far are the document.
      var page;
      try {
        page = await within(readPage(pdfjs, doc, n, fonts, probe), timeLeft());
      } catch (e) {
        failed++;
        continue;
      }
      if (page === TIMED_OUT) {
        outOfTime = true;
        break;
      }
      pages.push(page);
    }
    if (!pages.length) return { error: outOfTime ? 'pdf lesen: zeitlimit überschritten, keine seite gelesen' : 'pdf beschädigt: keine seite lesbar' };

    var meta = null;
    if (timeLeft() > 0) {
      try { meta = await within(doc.getMetadata(), Math.min(1000, timeLeft())); } catch (e) { meta = null; }
      if (meta === TIMED_OUT) meta = null;
    }

    var letters = 0;
    for (var p = 0; p < pages.length; p++) {
      for (var f = 0; f < pages[p].frags.length; f++) {
        var m = pages[p].frags[f].text.match(/\p{L}/gu);
        letters += m ? m.length : 0;
      }
    }
    // A scan holds pictures of its pages and at most a stray stamp of text.
    if (letters < 8 * pages.length) return { error: 'pdf ohne text' };

    var carry = null;
    pages.forEach(function (page) { carry = findTables(page, carry); });
    dropRunningLines(pages);
    var lines = [];
    for (var q = 0; q < pages.length; q++) {
      // A page whose text defeats the layout reading costs only itself.
      try {
        Array.prototype.push.apply(lines, readingOrder(pages[q], q));
      } catch (e) {
        failed++;
      }
    }
    var blocks = paragraphs(lines);
    var out = render(blocks);

    var title = metaTitle(meta) || out.firstHeading || '';
    var notes = [];
    var read = pages.length + failed;
    if (tooBig && !ranged && endRead) {
      notes.push('Gekürzt: die Datei ist größer als 32 MiB, gelesen wurden ihr Anfang und ihr Ende (' + pages.length +
                 ' Seiten); was dazwischen steht, fehlt.');
    }
    if (tooBig && !ranged && !endRead) notes.push('Gekürzt: die Datei ist größer als 32 MiB, gelesen wurde ihr Anfang (' + pages.length + ' Seiten).');
    if (ranged && ranged.capped) notes.push('Gekürzt: die Datei ist größer als 32 MiB, gelesen wurden ' + pages.length + ' von ' + count + ' Seiten.');
    if (slowCut && !tooBig) notes.push('Gekürzt: die Datei kam in der verfügbaren Zeit nicht ganz an, gelesen wurde ihr Anfang (' + pages.length + ' Seiten).');
    if (count > want) notes.push('Gekürzt: gelesen wurden die ersten ' + want + ' von ' + count + ' Seiten.');
    if (outOfTime) notes.push('Gekürzt: in der verfügbaren Zeit gelesen wurden ' + read + ' von ' + count + ' Seiten.');
    if (failed) notes.push(failed + ' Seiten waren nicht lesbar.');
    var markdown = out.markdown;
    if (notes.length) markdown += '\n\n---\n\n' + notes.map(function (t) { return '*' + t + '*'; }).join('\n\n');
    markdown = markdown.replace(/\n{3,}/g, '\n\n').trim();
    return { url: location.href, title: capped(title.trim(), 64 * 1024), markdown: capped(markdown, MAX_MARKDOWN) };
  }

  // ---- One page: its text runs as fragments, each a run of words on one
  // baseline, in the coordinates of the page as shown (its rotation
  // applied), from the top left; a page set mainly in a right-to-left
  // script is mirrored, so that its lines and columns read from the right.
  async function readPage(pdfjs, doc, n, fonts, probe) {
    var page = await doc.getPage(n);
    try {
      var viewport = page.getViewport({ scale: 1 });
      var V = viewport.transform;
      var content = await page.getTextContent();
      // The fonts' names say which are bold; pdf.js hands them over only
      // with a page's drawing operations, which it builds without images.
      var unknown = content.items.some(function (it) { return it.fontName && !fonts.has(it.fontName); });
      if (unknown && probe.ms > 0) {
        var ops = null;
        try {
          ops = await within(page.getOperatorList({ annotationMode: pdfjs.AnnotationMode.DISABLE }),
                             Math.min(probe.ms, timeLeft()));
        } catch (e) { /* bold type stays unknown */ }
        // A page that kept the probe waiting would keep it waiting again
        // on the pages after it: bold type of fonts not yet seen stays
        // unknown from here on.
        if (ops === TIMED_OUT) probe.ms = 0;
        var ids = new Set();
        content.items.forEach(function (it) { if (it.fontName && !fonts.has(it.fontName)) ids.add(it.fontName); });
        for (var id of ids) {
          var font = ops === TIMED_OUT ? null : await within(new Promise(function (resolve) {
            try { page.commonObjs.get(id, resolve); } catch (e) { resolve(null); }
          }), 1000);
          var name = font && typeof font === 'object' ? String(font.name || '') : '';
          if (ops !== TIMED_OUT) {
            fonts.set(id, !!(font && typeof font === 'object' &&
                             (font.bold || font.black || /bold|black|heavy|semibold|demi/i.test(name))));
          }
        }
      }
      var rawLinks = [];
      try {
        var annotations = await page.getAnnotations({ intent: 'display' });
        annotations.forEach(function (a) {
          var url = a.url || a.unsafeUrl;
          if (a.subtype !== 'Link' || typeof url !== 'string' || !/^(https?|mailto):/i.test(url) || !a.rect) return;
          rawLinks.push({ rect: a.rect, url: url });
        });
      } catch (e) { rawLinks = []; }

      // The text's own direction: most of a page's text runs one way (in
      // display space, after the page's rotation), and that way is read as
      // left to right; text turned against it (margin stamps, axis labels)
      // is no part of the reading.
      var weight = [0, 0, 0, 0];
      var rtl = 0, ltr = 0;
      var runs = [];
      content.items.forEach(function (it) {
        if (typeof it.str !== 'string' || !it.transform || !/\S/.test(it.str)) return;
        var t = it.transform;
        if (!t.every(Number.isFinite)) return;
        var m = [V[0] * t[0] + V[2] * t[1], V[1] * t[0] + V[3] * t[1],
                 V[0] * t[2] + V[2] * t[3], V[1] * t[2] + V[3] * t[3],
                 V[0] * t[4] + V[2] * t[5] + V[4], V[1] * t[4] + V[3] * t[5] + V[5]];
        var chars = it.str.replace(/\s/g, '').length;
        var q = quarter(m[0], m[1]);
        if (q >= 0) weight[q] += chars;
        if (it.dir === 'rtl') rtl += chars;
        else if (it.dir === 'ltr') ltr += chars;
        runs.push({ it: it, m: m });
      });
      var turn = 0;
      for (var w = 1; w < 4; w++) if (weight[w] > weight[turn]) turn = w;
      var width = turn % 2 ? viewport.height : viewport.width;
      var height = turn % 2 ? viewport.width : viewport.height;
      var mirror = rtl > ltr;
      // A point of display space in the reading frame.
      function place(x, y) {
        var p = turn === 0 ? [x, y] : turn === 1 ? [y, viewport.width - x] :
                turn === 2 ? [viewport.width - x, viewport.height - y] : [viewport.height - y, x];
        if (mirror) p[0] = width - p[0];
        return p;
      }
      function turned(m) {  // a direction of display space in the reading frame, unmirrored
        return turn === 0 ? [m[0], m[1]] : turn === 1 ? [m[1], -m[0]] : turn === 2 ? [-m[0], -m[1]] : [-m[1], m[0]];
      }
      function clampX(x) { return Math.min(Math.max(x, 0), width); }
      function clampY(y) { return Math.min(Math.max(y, 0), height); }

      var links = [];
      rawLinks.forEach(function (l) {
        var r = l.rect;
        var a = place(V[0] * r[0] + V[2] * r[1] + V[4], V[1] * r[0] + V[3] * r[1] + V[5]);
        var b = place(V[0] * r[2] + V[2] * r[3] + V[4], V[1] * r[2] + V[3] * r[3] + V[5]);
        if (![a[0], a[1], b[0], b[1]].every(Number.isFinite)) return;
        links.push({ x0: clampX(Math.min(a[0], b[0])), x1: clampX(Math.max(a[0], b[0])),
                     y0: clampY(Math.min(a[1], b[1])), y1: clampY(Math.max(a[1], b[1])), url: l.url });
      });

      var items = [];
      runs.forEach(function (run) {
        var it = run.it, m = run.m;
        // Arabic comes as the shapes of its letters in context (presentation
        // forms); the letters themselves are what a search looks for.
        var str = it.str.replace(/[\uFB50-\uFDFF\uFE70-\uFEFF]+/g, function (s) { return s.normalize('NFKC'); });
        var along = turned([m[0], m[1]]), up = turned([m[2], m[3]]);
        if (Math.abs(along[1]) > 0.01 * Math.abs(along[0]) || Math.abs(up[0]) > 0.01 * Math.abs(up[1]) ||
            along[0] <= 0 || up[1] >= 0) {
          return;
        }
        var size = Math.abs(up[1]) || it.height || 1;
        var origin = place(m[4], m[5]);
        var len = Math.abs(it.width || 0);
        // The run's extent along its line: from its origin the way it runs,
        // which is leftwards in a mirrored frame.
        var x0 = origin[0], x1 = origin[0] + len;
        if (mirror) { x1 = origin[0]; x0 = origin[0] - len; }
        // Hostile or stray coordinates end at the page's edges.
        x0 = clampX(x0);
        x1 = clampX(x1);
        var top = clampY(origin[1]);
        items.push({ x0: x0, x1: x1, top: top, size: Math.min(size, height || size), bold: fonts.get(it.fontName) === true,
                     segs: linkSegments(str, x0, x1 - x0, top, size, links) });
      });
      return { height: height, frags: fragments(items) };
    } finally {
      page.cleanup();
    }
  }

  // The quarter turn of a direction of display space: 0 right, 1 down,
  // 2 left, 3 up; -1 for one that is none of these.
  function quarter(dx, dy) {
    if (Math.abs(dy) <= 0.01 * Math.abs(dx)) return dx > 0 ? 0 : dx < 0 ? 2 : -1;
    if (Math.abs(dx) <= 0.01 * Math.abs(dy)) return dy > 0 ? 1 : 3;
    return -1;
  }

  // The text of one run cut where link areas begin and end: each character
  // belongs to the link whose area holds its middle.
  function linkSegments(str, x, width, top, size, links) {
    if (!links.length) return [{ text: str, url: null }];
    var segs = [];
    var chars = Array.from(str);
    for (var i = 0; i < chars.length; i++) {
      var mid = x + width * (i + 0.5) / chars.length;
      var url = null;
      for (var k = 0; k < links.length; k++) {
        var l = links[k];
        if (mid >= l.x0 && mid <= l.x1 && top - 0.3 * size <= l.y1 && top >= l.y0) {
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
    rows.forEach(function (row, r) {
      row.items.sort(function (a, b) { return a.x0 - b.x0; });
      var cur = null;
      row.items.forEach(function (it) {
        var size = cur ? Math.max(cur.size, it.size) : it.size;
        if (cur && it.x0 - cur.x1 > 0.9 * size) {
          frags.push(finish(cur, r));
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
      if (cur) frags.push(finish(cur, r));
    });
    return frags;
  }

  function plain(segs) { return segs.map(function (s) { return s.text; }).join(''); }

  // A fragment's text, its words spaced where the runs leave a gap; its
  // size and weight are those of most of its characters.
  function finish(frag, row) {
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
    return { x0: frag.x0, x1: frag.x1, top: frag.top, row: row, size: size, bold: allChars > 0 && boldChars >= 0.8 * allChars,
             segs: segs, text: plain(segs).trim() };
  }

  // A page's fragments by line (fragments on one baseline), top down,
  // each line's from the left.
  function linesOf(page) {
    var byRow = new Map();
    page.frags.forEach(function (f) {
      if (!byRow.has(f.row)) byRow.set(f.row, []);
      byRow.get(f.row).push(f);
    });
    var rows = Array.from(byRow.values());
    rows.forEach(function (cells) { cells.sort(function (a, b) { return a.x0 - b.x0; }); });
    return rows.sort(function (a, b) { return a[0].top - b[0].top; });
  }

  function words(text) { return text.split(/\s+/).filter(Boolean).length; }

  // Tables: runs of lines of two or more fragments each, close below one
  // another, whose fragments stand in the same columns (each within one
  // column, no two in one), with a column of numbers or cells of a few
  // words. Their fragments are marked with the table's number and column.
  // A table that goes on from the page before (carry: its columns) needs
  // no more than a row of its own on this page. Returns the columns of the
  // table found last.
  function findTables(page, carry) {
    var run = [], spans = null, found = null;
    function overlaps(f, s) { return f.x0 < s[1] + 0.5 && f.x1 > s[0] - 0.5; }
    function fits(cells) {
      var used = new Set(), hits = 0;
      for (var i = 0; i < cells.length; i++) {
        var found = -1;
        for (var j = 0; j < spans.length; j++) {
          if (!overlaps(cells[i], spans[j])) continue;
          if (found >= 0 || used.has(j)) return false;
          found = j;
        }
        if (found >= 0) { used.add(found); hits++; }
      }
      return hits >= 2;
    }
    function widen(cells) {
      cells.forEach(function (f) {
        var s = spans.find(function (s) { return overlaps(f, s); });
        if (s) { s[0] = Math.min(s[0], f.x0); s[1] = Math.max(s[1], f.x1); }
        else spans.push([f.x0, f.x1]);
      });
      spans.sort(function (a, b) { return a[0] - b[0]; });
      for (var j = 1; j < spans.length; j++) {
        if (spans[j][0] <= spans[j - 1][1]) {
          spans[j - 1][1] = Math.max(spans[j - 1][1], spans[j][1]);
          spans.splice(j--, 1);
        }
      }
    }
    function column(f) {
      for (var j = 0; j < spans.length; j++) if (overlaps(f, spans[j])) return j;
      return spans.length - 1;
    }
    function continues() {
      return carry && carry.length === spans.length && spans.every(function (sp, j) {
        return sp[0] < carry[j][1] && sp[1] > carry[j][0];
      });
    }
    function close() {
      if (run.length && continues()) {
        mark();
      } else if (run.length >= 3) {
        var byCol = spans.map(function () { return []; });
        var all = [];
        run.forEach(function (cells) { cells.forEach(function (f) { byCol[column(f)].push(f); all.push(f); }); });
        // Every column holds a cell in most rows.
        var filled = byCol.every(function (col) { return col.length >= 0.5 * run.length; });
        var numeric = /^[^\p{L}]*\d[^\p{L}]*$/u;  // no letters, a digit
        var numbers = byCol.some(function (col) {
          return col.length >= 2 && col.filter(function (f) { return numeric.test(f.text); }).length >= 0.6 * col.length;
        });
        var short = all.filter(function (f) { return words(f.text) <= 3; }).length / all.length;
        var longest = byCol.map(function (col) {
          var w = col.map(function (f) { return words(f.text); }).sort(function (a, b) { return a - b; });
          return w.length ? w[w.length >> 1] : 0;
        });
        // Numbered lines of prose are no table.
        var prose = spans.length === 2 && Math.max(longest[0], longest[1]) > 6;
        // The cells of each column line up on their left or right edge or
        // on their middle (a line of prose split at wide spaces does not).
        var aligned = byCol.every(function (col) {
          return [function (f) { return f.x0; }, function (f) { return f.x1; }, function (f) { return (f.x0 + f.x1) / 2; }]
            .some(function (at) {
              var xs = col.map(at).sort(function (a, b) { return a - b; });
              var mid = xs[xs.length >> 1];
              return xs.filter(function (x) { return Math.abs(x - mid) <= 1.5; }).length >= 0.7 * xs.length;
            });
        });
        if (filled && !prose && aligned && (numbers || (spans.length >= 3 && short >= 0.8))) mark();
      }
      // Only the page's first table goes on from the page before; a lone
      // line of cells (a running head) above it ends nothing.
      if (run.length >= 2) carry = null;
      run = [];
      spans = null;
    }
    function mark() {
      var id = ++tableCount;
      var cols = spans.length;
      run.forEach(function (cells) { cells.forEach(function (f) { f.table = id; f.col = column(f); f.cols = cols; }); });
      found = spans;
    }
    linesOf(page).forEach(function (cells) {
      if (cells.length < 2) { close(); return; }
      var last = run.length ? run[run.length - 1] : null;
      // Rows of a table are set in one type size and follow closely.
      var a = last ? last[0].size : 0, b = cells[0].size;
      if (last && (Math.abs(a - b) > 0.3 * Math.max(a, b) || cells[0].top - last[0].top > 2.5 * Math.min(a, b) ||
                   !fits(cells))) {
        close();
      }
      if (!run.length) spans = cells.map(function (f) { return [f.x0, f.x1]; });
      else widen(cells);
      run.push(cells);
    });
    close();
    return found;
  }

  // Running heads and feet: lines near a page's top or bottom edge that
  // recur (digits aside) on at least half of the pages, and page numbers
  // alone on their line there, are dropped. Rows of tables stay.
  function dropRunningLines(pages) {
    function edge(page, f) { return f.top < 0.12 * page.height || f.top > 0.88 * page.height; }
    function key(cells) {
      return cells.map(function (f) { return f.text; }).join(' ').toLowerCase().replace(/\d+/g, '#').replace(/\s+/g, ' ').trim();
    }
    function edgeLines(page) {
      return linesOf(page).filter(function (cells) { return !cells[0].table && edge(page, cells[0]); });
    }
    var seen = new Map();
    pages.forEach(function (page) {
      var keys = new Set();
      edgeLines(page).forEach(function (cells) { keys.add(key(cells)); });
      keys.forEach(function (k) { seen.set(k, (seen.get(k) || 0) + 1); });
    });
    var recurring = Math.max(2, Math.ceil(pages.length / 2));
    var pageNumber = /^(?:-\s*)?(?:(?:page|seite|s\.|p\.)\s*)?(?:#|[ivxlc]+)(?:\s*(?:\/|of|von|-)\s*#)?(?:\s*-)?$/;
    pages.forEach(function (page) {
      var dropped = new Set();
      edgeLines(page).forEach(function (cells) {
        var k = key(cells);
        if ((cells.length === 1 && pageNumber.test(k)) || (pages.length > 1 && seen.get(k) >= recurring)) {
          cells.forEach(function (f) { dropped.add(f); });
        }
      });
      page.frags = page.frags.filter(function (f) { return !dropped.has(f); });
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
    var narrow = frags.filter(function (f) { return !f.table && f.x1 - f.x0 < 0.6 * (right - left); });
    if (narrow.length >= 6) {
      // Coverage counted in at most 4096 steps across the text's width.
      var x0 = Math.floor(left), span = Math.ceil(right) - x0 + 1;
      var step = Math.max(1, span / 4096);
      var width = Math.ceil(span / step);
      var cover = new Int32Array(width);
      narrow.forEach(function (f) {
        var end = Math.min(width, Math.ceil((f.x1 - x0) / step));
        for (var x = Math.floor((f.x0 - x0) / step) + 1; x < end; x++) cover[x]++;
      });
      var allowed = Math.max(1, Math.floor(0.05 * narrow.length));
      var sizes = frags.map(function (f) { return f.size; }).sort(function (a, b) { return a - b; });
      var body = sizes[sizes.length >> 1];
      for (var x = 0; x < width;) {
        if (cover[x] > allowed) { x++; continue; }
        var start = x;
        while (x < width && cover[x] <= allowed) x++;
        var g0 = start * step + x0, g1 = x * step + x0;
        if (g1 - g0 < 0.5 * body) continue;
        var before = narrow.filter(function (f) { return f.x1 <= g0 + step; }).length;
        var after = narrow.filter(function (f) { return f.x0 >= g1 - step; }).length;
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
    // A table's row is read across, as a line of its own.
    var rowsDone = new Set();
    sorted.forEach(function (f) {
      if (f.table) {
        if (rowsDone.has(f.row)) return;
        rowsDone.add(f.row);
        flush();
        order.push(tableRow(frags.filter(function (g) { return g.row === f.row; }), pageIndex, bandNo));
        bandNo++;
        return;
      }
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
      if (prev && !prev.cells && !l.cells && prev.page === l.page && prev.band === l.band && prev.col === l.col &&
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

  // A table's row: its cells by column, fragments in one column joined.
  function tableRow(frags, page, band) {
    frags.sort(function (a, b) { return a.x0 - b.x0; });
    var f0 = frags[0];
    var cells = [];
    for (var c = 0; c < f0.cols; c++) cells.push([]);
    frags.forEach(function (f) {
      var cell = cells[f.col];
      if (cell.length) cell.push({ text: ' ', url: null });
      f.segs.forEach(function (s) { cell.push({ text: s.text, url: s.url }); });
    });
    var l = line(f0, page, band, 0);
    l.cells = cells;
    l.table = f0.table;
    l.x1 = frags[frags.length - 1].x1;
    l.bold = false;
    l.text = cells.map(plain).join(' | ');
    l.segs = [{ text: l.text, url: null }];
    return l;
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
      // Table rows make tables; one that goes on atop the next page is one.
      if (l.cells) {
        if (cur) blocks.push(cur);
        cur = null;
        var prev = blocks.length ? blocks[blocks.length - 1] : null;
        if (prev && prev.table && prev.rows[0].length === l.cells.length &&
            (prev.page === l.page ? prev.id === l.table : l.page === prev.page + 1)) {
          prev.rows.push(l.cells);
          prev.page = l.page;
          prev.id = l.table;
          prev.text += '\n' + l.text;
        } else {
          blocks.push({ table: true, rows: [l.cells], page: l.page, id: l.table, size: l.size, bold: false, lines: 1,
                        segs: l.segs, text: l.text });
        }
        return;
      }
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
      return !b.table && t.length > 0 && t.length <= 200 && b.lines <= 3 && /\p{L}/u.test(t);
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
      if (b.table) {
        parts.push(tableMarkdown(b.rows));
        return;
      }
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

  // A table in Markdown: its first row as the head, a row equal to it
  // further down (the head repeated atop a further page) left out.
  function tableMarkdown(rows) {
    function cell(segs) { return markdownText(segs).replace(/\|/g, '\\|'); }
    var head = rows[0].map(cell);
    var out = ['| ' + head.join(' | ') + ' |', '|' + head.map(function () { return ' --- '; }).join('|') + '|'];
    var headKey = head.join('\u0000');
    for (var i = 1; i < rows.length; i++) {
      var r = rows[i].map(cell);
      if (r.join('\u0000') === headKey) continue;
      out.push('| ' + r.join(' | ') + ' |');
    }
    return out.join('\n');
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
