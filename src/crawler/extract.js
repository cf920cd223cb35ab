// extract: the page's address, its title and its main content as Markdown, worked out on copies of the live document.
function extract() {
  var converter = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-' });
  converter.use(turndownPluginGfm.gfm);
  // Added as a rule so that it wins over the built-in image rule: no image,
  // frame or graphic ever reaches the Markdown.
  converter.addRule('drop', {
    filter: ['script', 'style', 'noscript', 'iframe', 'svg', 'img', 'picture', 'video', 'audio', 'canvas', 'template'],
    replacement: function () { return ''; }
  });

  // An element that is or holds the page's main content is never junk, even
  // when its class says "cookie-policy" or a whole-page form wraps it.
  function holdsContent(el) {
    return el.matches('main, article') || !!el.querySelector('main, article');
  }

  // Text cut to at most limit bytes of UTF-8, on a character boundary: far more
  // than the judge and the report ever read, and a bound on the one message
  // that carries it out of the browser.
  function capped(text, limit) {
    // Three bytes per UTF-16 unit at most: shorter texts need no counting.
    if (text.length * 3 <= limit) return text;
    var bytes = new TextEncoder().encode(text);
    if (bytes.length <= limit) return text;
    var end = limit;
    while (end > 0 && (bytes[end] & 0xC0) === 0x80) end--;
    return new TextDecoder().decode(bytes.subarray(0, end));
  }

  var copy = document.cloneNode(true);

  // Cookie and consent banners go, unless removing one would take the page's
  // content with it.
  var all = copy.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (el === copy.documentElement || el === copy.body) continue;
    var marks = ((el.getAttribute('id') || '') + ' ' + (el.getAttribute('class') || '')).toLowerCase();
    if (marks.indexOf('cookie') < 0 && marks.indexOf('consent') < 0) continue;
    if (holdsContent(el)) continue;
    el.remove();
  }

  // Readability changes the document it is given, so it gets a copy of its own.
  var article = null;
  try {
    article = new Readability(copy.cloneNode(true), { serializer: function (node) { return node; } }).parse();
  } catch (e) {
    article = null;
  }

  var page = copy.body;
  if (page) {
    var junk = page.querySelectorAll('script, style, noscript, template, nav, footer, form, dialog, ' +
      '[role="navigation"], [role="contentinfo"], [aria-hidden="true"]');
    for (var j = 0; j < junk.length; j++) {
      if (!holdsContent(junk[j])) junk[j].remove();
    }
    var links = page.querySelectorAll('a[href]');
    for (var k = 0; k < links.length; k++) links[k].setAttribute('href', links[k].href);
  }

  function size(node) {
    if (!node) return 0;
    return (node.textContent || '').replace(/\s+/g, ' ').trim().length;
  }

  // The article counts only when it holds most of the page's text: on pages
  // with several sections of equal weight it would keep just one of them.
  var articleSize = article && article.content ? size(article.content) : 0;
  var useArticle = !!(article && article.content) && articleSize >= 200 && articleSize >= 0.7 * size(page);

  var node = useArticle ? article.content : page;
  var title = (useArticle && article.title ? article.title : document.title) || '';
  title = String(title).trim();

  // The plugin keeps tables without a heading row as raw HTML, which would
  // carry their images along; the node is a copy, so they go beforehand.
  if (node) {
    var media = node.querySelectorAll('script, style, noscript, iframe, svg, img, picture, video, audio, canvas, template');
    for (var m = 0; m < media.length; m++) media[m].remove();
  }

  var markdown = '';
  try {
    markdown = node ? converter.turndown(node) : '';
  } catch (e) {
    markdown = '';
  }
  // When the conversion gave nothing (a page may forbid building HTML, for
  // one), the rendered text of the live page still says what it holds.
  if (!String(markdown).trim() && document.body) markdown = document.body.innerText || '';

  markdown = String(markdown).replace(/\n{3,}/g, '\n\n').trim();
  return { url: location.href, title: capped(title, 64 * 1024), markdown: capped(markdown, 8 * 1024 * 1024) };
}
