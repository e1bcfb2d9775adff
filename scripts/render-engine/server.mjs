// Stand-in rendering engine for development and tests: Node 18+, with pdfkit
// from package.json (scripts/deps.sh installs it).
// POST /render {template, data, format} lays the template out as its designer
// placed it: every band's components at their position (x, y, width, height)
// inside the page's margins; the header bands on every page, the detail band
// once per element of data[dataBinding] and a new page when the next one does
// not fit, then the closing bands. Text keeps inside its box: wrapped when the
// height allows, else shrunk. The result is a PDF (pdfkit) or HTML with the
// same geometry. {{pageNumber}} and {{pageCount}} print the page's number and
// the document's count. A component with "printWhen": "a.path" is drawn only
// when that value is there and not zero or blank (a rounding line, say). Text is set in DejaVu Sans (Debian's fonts-dejavu-core,
// embedded in the PDF; Droid Sans Fallback for the characters it lacks) so
// that stored names print as written; without it, in the PDF base-14 fonts. Renders run on worker threads, one per core
// (RENDER_WORKERS); a render that waited RENDER_QUEUE_MS (20 s) for a worker
// is answered 503 with Retry-After. GET /health answers 200. It never fetches
// anything.
// With RENDER_ENGINE_TEST_MODE=1, /__control scripts the next answers and
// reads back the last requests received.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Worker, isMainThread, parentPort } from 'node:worker_threads';
import PDFDocument from 'pdfkit';

const HOST = process.env.HOST || '127.0.0.1';
const PORT = Number(process.env.PORT || 5489);
const TEST_MODE = process.env.RENDER_ENGINE_TEST_MODE === '1';
const WORKERS = Math.max(1, Number(process.env.RENDER_WORKERS) || (os.availableParallelism ? os.availableParallelism() : os.cpus().length));
const QUEUE_MS = Math.max(0, Number(process.env.RENDER_QUEUE_MS) || 20000);
const MAX_BODY = 64 << 20;
// A bound on one document, so no request can hold the process's memory.
const MAX_PAGES = 5000;

const script = []; // scripted answers: {path, status, body, delayMs, drop}
const received = []; // last requests: {method, path, headers, body}

class TooLarge extends Error {}

// ---- Data and placeholders ---------------------------------------------------

function lookup(obj, path) {
  let cur = obj;
  for (const part of path.split('.')) {
    if (cur === null || cur === undefined || typeof cur !== 'object') return undefined;
    if (!Object.prototype.hasOwnProperty.call(cur, part)) return undefined;
    cur = cur[part];
  }
  return cur;
}

function groupThousands(n, sep) {
  const neg = n < 0;
  const s = String(Math.round(Math.abs(n)));
  return (neg ? '-' : '') + s.replace(/\B(?=(\d{3})+(?!\d))/g, sep);
}

// {{path}}, {{formatCurrency(path, "IDR")}}, {{formatNumber(path)}}; a missing path prints empty.
function fill(text, scope) {
  return String(text ?? '').replace(/\{\{\s*([^}]*?)\s*\}\}/g, (_, expr) => {
    let m = expr.match(/^formatCurrency\(\s*([\w.]+)\s*(?:,\s*"[^"]*")?\s*\)$/);
    if (m) {
      const v = Number(lookup(scope, m[1]));
      return lookup(scope, m[1]) === undefined || !Number.isFinite(v) ? '' : 'Rp ' + groupThousands(v, '.');
    }
    m = expr.match(/^formatNumber\(\s*([\w.]+)\s*\)$/);
    if (m) {
      const v = Number(lookup(scope, m[1]));
      return lookup(scope, m[1]) === undefined || !Number.isFinite(v) ? '' : groupThousands(v, '.');
    }
    if (expr === 'pageNumber' || expr === 'pageCount') return scope.__pages?.[expr] ?? '';
    const v = lookup(scope, expr);
    if (v === undefined || v === null) return '';
    return typeof v === 'object' ? JSON.stringify(v) : String(v);
  });
}

// ---- Geometry ----------------------------------------------------------------

const num = (v, def, lo, hi) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : def;
};

const PAGE_SIZES = { A3: [841.89, 1190.55], A4: [595.28, 841.89], A5: [419.53, 595.28], LETTER: [612, 792], LEGAL: [612, 1008] };

function pageGeometry(page) {
  const p = page && typeof page === 'object' ? page : {};
  let [width, height] = PAGE_SIZES[String(p.size || 'A4').toUpperCase()] || PAGE_SIZES.A4;
  if (Array.isArray(p.size) && p.size.length === 2) {
    width = num(p.size[0], width, 72, 14400);
    height = num(p.size[1], height, 72, 14400);
  }
  if (String(p.orientation || '').toLowerCase() === 'landscape') [width, height] = [Math.max(width, height), Math.min(width, height)];
  const m = p.margins && typeof p.margins === 'object' ? p.margins : {};
  const margin = (k, dim) => num(m[k], 30, 0, dim / 3);
  return {
    width,
    height,
    top: margin('top', height),
    bottom: margin('bottom', height),
    left: margin('left', width),
    right: margin('right', width),
  };
}

const COLOR = /^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})$/;
const color = (v, def) => (typeof v === 'string' && COLOR.test(v) ? v : def);

// ---- Text --------------------------------------------------------------------

// DejaVu Sans where Debian installs it; the four faces the layouts ask for.
const FONT_DIR = process.env.RENDER_FONT_DIR || '/usr/share/fonts/truetype/dejavu';
const FACES = { Sans: 'DejaVuSans.ttf', 'Sans-Bold': 'DejaVuSans-Bold.ttf', 'Sans-Oblique': 'DejaVuSans-Oblique.ttf', 'Sans-BoldOblique': 'DejaVuSans-BoldOblique.ttf' };
const FONT_FILES = (() => {
  const out = {};
  for (const [name, file] of Object.entries(FACES)) {
    try {
      out[name] = fs.readFileSync(path.join(FONT_DIR, file));
    } catch {
      return null;
    }
  }
  return out;
})();
const EMBEDDED = FONT_FILES !== null;
// DejaVu has no Chinese, Japanese or Korean glyphs: a character it lacks is
// set in Droid Sans Fallback (Debian's fonts-droid-fallback), one face for all
// four styles, when it is installed.
const FALLBACK_FILE = process.env.RENDER_FALLBACK_FONT || '/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf';
const FALLBACK = 'Fallback';
const FALLBACK_DATA = (() => {
  if (!EMBEDDED) return null;
  try {
    return fs.readFileSync(FALLBACK_FILE);
  } catch {
    return null;
  }
})();

// The base-14 fonts carry WinAnsi only: an accented letter outside it loses its
// accent, anything else prints as "?". The embedded font keeps every character
// but controls.
const WIN_ANSI_EXTRA = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');
const CONTROLS = /[\x00-\x09\x0b-\x1f\x7f-\x9f]/g;
function printable(s) {
  if (EMBEDDED) return s.replace(CONTROLS, ' ');
  let out = '';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (c === 0x0a) out += '\n';
    else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) out += ' ';
    else if (c <= 0x7e || (c >= 0xa0 && c <= 0xff) || WIN_ANSI_EXTRA.has(ch)) out += ch;
    else {
      const base = ch.normalize('NFKD').replace(/[\u0300-\u036f]/g, '');
      out += /^[\x20-\x7e]+$/.test(base) ? base : '?';
    }
  }
  return out;
}

function useFonts(doc) {
  if (EMBEDDED) for (const [name, data] of Object.entries(FONT_FILES)) doc.registerFont(name, data);
  if (FALLBACK_DATA) doc.registerFont(FALLBACK, FALLBACK_DATA);
  return doc;
}

// Widths come from pdfkit's own font metrics, for HTML as well: each character
// is measured once per font at size 1, and a text's width is the sum of its
// characters' (kerning only ever narrows a text, so a text measured to fit
// does fit).
const meter = useFonts(new PDFDocument({ autoFirstPage: false }));
const charWidths = new Map(); // font -> widths at size 1 by UTF-16 unit (NaN: not measured yet)
const astral = new Map(); // font + character beyond the BMP -> width
function widthsOf(font) {
  let m = charWidths.get(font);
  if (!m) charWidths.set(font, (m = new Float64Array(65536).fill(NaN)));
  return m;
}
// The face that draws `ch` in `font`: the font itself, or the fallback when
// only the fallback has the character.
function faceOf(ch, font) {
  if (!FALLBACK_DATA) return font;
  const cp = ch.codePointAt(0);
  if (cp < 0x250) return font;
  if (meter.font(font)._font.font.hasGlyphForCodePoint(cp)) return font;
  return meter.font(FALLBACK)._font.font.hasGlyphForCodePoint(cp) ? FALLBACK : font;
}
function measure(ch, font) {
  return meter.font(faceOf(ch, font)).fontSize(1).widthOfString(ch);
}
function charWidth(ch, font, m) {
  if (ch.length === 1) {
    const c = ch.charCodeAt(0);
    let w = m[c];
    if (Number.isNaN(w)) w = m[c] = measure(ch, font);
    return w;
  }
  const key = font + '\0' + ch;
  let w = astral.get(key);
  if (w === undefined) {
    w = measure(ch, font);
    if (astral.size < 100000) astral.set(key, w);
  }
  return w;
}
function widthOf(s, font, size) {
  const m = widthsOf(font);
  let w = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      w += charWidth(s.slice(i, i + 2), font, m);
      i++;
      continue;
    }
    const cw = m[c];
    w += Number.isNaN(cw) ? charWidth(s[i], font, m) : cw;
  }
  return w * size;
}

// Line pitch, in font sizes: no less than the font's ascent and descent, so
// wrapped lines never overlap.
const LINE = EMBEDDED ? 1.17 : 1.15;
// Below the width of any character either font set draws, at size 1.
const NARROWEST = 0.15;
const MIN_SIZE = 4;
const ELLIPSIS = '…';
// More than any box of a page can show; a longer text is cut before it is measured.
const MAX_TEXT = 2000;

// Splits a word wider than max into pieces that fit, after a "-" or "/" where one is near.
function breakWord(word, max, font, size) {
  const m = widthsOf(font);
  const chars = Array.from(word);
  const pieces = [];
  let at = 0;
  while (at < chars.length) {
    let n = 0;
    let w = 0;
    while (at + n < chars.length) {
      const cw = charWidth(chars[at + n], font, m) * size;
      if (n > 0 && w + cw > max) break;
      w += cw;
      n++;
    }
    if (at + n < chars.length) {
      let soft = -1;
      for (let i = n - 1; i >= 0; i--) if (chars[at + i] === '-' || chars[at + i] === '/') { soft = i; break; }
      if (soft >= n / 2) n = soft + 1;
    }
    pieces.push(chars.slice(at, at + n).join(''));
    at += n;
  }
  return pieces;
}

function wrap(text, max, font, size) {
  const lines = [];
  const space = widthOf(' ', font, size);
  for (const para of text.split('\n')) {
    let line = '';
    let lineW = 0;
    for (const word of para.split(/ +/).filter(Boolean)) {
      const wordW = widthOf(word, font, size);
      const candidateW = line ? lineW + space + wordW : wordW;
      if (candidateW <= max) {
        line = line ? line + ' ' + word : word;
        lineW = candidateW;
        continue;
      }
      if (line) lines.push(line);
      const pieces = wordW <= max ? [word] : breakWord(word, max, font, size);
      line = pieces.pop() || '';
      lineW = widthOf(line, font, size);
      lines.push(...pieces);
    }
    lines.push(line);
  }
  return lines;
}

const heightOf = (lines, size) => size * (1 + LINE * (lines - 1));

// The largest size, at most the component's, at which the text fits its box on
// one line or wrapped; at the smallest size what does not fit is cut with "…".
function fitText(text, w, h, size, font) {
  const floor = Math.min(size, MIN_SIZE);
  // No box shows more characters than its lines at the smallest size hold of
  // the narrowest one: a longer text cannot fit at any size and is cut first.
  const keep = Math.max(1, Math.floor((h / floor - 1) / LINE) + 1);
  const cap = keep * (Math.ceil(w / (NARROWEST * floor)) + 1) + text.split('\n').length;
  if (text.length > cap) return atFloor(text.slice(0, cap), w, h, floor, font, true);
  if (!text.includes('\n') && widthOf(text, font, size) <= w && size <= h) return { size, lines: [text] };
  // Wrapped lines hold at most w of the text's ink each, so a size at which
  // even that many lines are too high is passed over without wrapping.
  const ink = widthOf(text.replace(/[ \n]+/g, ''), font, 1);
  const paragraphs = text.split('\n').length;
  for (let s = size; s > floor; s = Math.max(floor, s - 0.25)) {
    if (w > 0 && heightOf(Math.max(paragraphs, Math.ceil((ink * s) / w - 1e-9)), s) > h) continue;
    const lines = wrap(text, w, font, s);
    if (heightOf(lines.length, s) <= h) return { size: s, lines };
  }
  return atFloor(text, w, h, floor, font, false);
}

// The text at the smallest size: what does not fit is cut with "…", as is a
// text already cut.
function atFloor(text, w, h, s, font, cut) {
  const lines = wrap(text, w, font, s);
  const keep = Math.max(1, Math.floor((h / s - 1) / LINE) + 1);
  if (lines.length > keep || (cut && !lines[lines.length - 1].endsWith(ELLIPSIS))) {
    lines.length = Math.min(lines.length, keep);
    lines[lines.length - 1] += ELLIPSIS;
  }
  for (let i = 0; i < lines.length; i++) {
    let l = lines[i];
    if (widthOf(l, font, s) <= w) continue;
    l = l.endsWith(ELLIPSIS) ? l.slice(0, -1) : l;
    while (l && widthOf(l + ELLIPSIS, font, s) > w) l = l.slice(0, -1);
    lines[i] = l ? l + ELLIPSIS : '';
  }
  return { size: s, lines };
}

function fontOf(c) {
  const bold = c.fontWeight === 'bold' || c.fontWeight === 'bolder' || Number(c.fontWeight) >= 600;
  const italic = c.fontStyle === 'italic' || c.fontStyle === 'oblique';
  return (EMBEDDED ? 'Sans' : 'Helvetica') + (bold || italic ? '-' : '') + (bold ? 'Bold' : '') + (italic ? 'Oblique' : '');
}

// ---- Layout ------------------------------------------------------------------

// Space kept inside a text box at its left and right, so that two adjacent
// columns never run their texts together.
const PAD = 2;

// Drawing items of one component placed at (ox, oy) on the page.
// What a component's printWhen (a data path) asks for: a value that is there,
// not false, not blank and not zero ("0", "0.00" and 0 alike).
function printWanted(v) {
  if (v === undefined || v === null || v === false) return false;
  if (typeof v === 'number') return Number.isFinite(v) && v !== 0;
  if (typeof v === 'string') {
    const t = v.trim();
    return t !== '' && !(Number.isFinite(Number(t)) && Number(t) === 0);
  }
  return true;
}

function place(c, ox, oy, scope, items) {
  if (!c || typeof c !== 'object') return;
  if (c.printWhen !== undefined && c.printWhen !== null && !printWanted(lookup(scope, String(c.printWhen)))) return;
  // The page count is known once the last page is laid out: placed then.
  if (scope.__pages && scope.__pages.pageCount === undefined && /\{\{\s*pageCount\s*\}\}/.test(String(c.content ?? c.text ?? c.expression ?? ''))) {
    items.push({ kind: 'deferred', c, ox, oy, scope });
    return;
  }
  const p = c.position && typeof c.position === 'object' ? c.position : c;
  const x = ox + num(p.x, 0, -10000, 10000);
  const y = oy + num(p.y, 0, -10000, 10000);
  const size = num(c.fontSize, 10, 1, 200);
  const w = num(p.width, 0, 0, 10000);
  const h = num(p.height, 0, 0, 10000);
  const type = String(c.type || 'text').toLowerCase();
  if (type === 'line') {
    items.push({ kind: 'line', x1: x, y1: y, x2: x + w, y2: y + h, color: color(c.color ?? c.strokeColor, '#000000'), lineWidth: num(c.lineWidth ?? c.strokeWidth, 0.5, 0.1, 20) });
    return;
  }
  const bg = color(c.backgroundColor ?? c.fill, null);
  const stroke = color(c.borderColor ?? (type === 'rectangle' || type === 'rect' ? c.color : undefined), null);
  if ((bg || stroke) && w > 0 && h > 0) {
    items.push({ kind: 'rect', x, y, w, h, fill: bg, stroke, lineWidth: num(c.borderWidth ?? c.lineWidth, 0.5, 0.1, 20) });
  }
  if (type !== 'text') return;
  const text = printable(fill(c.content ?? c.text ?? c.expression ?? '', scope).slice(0, MAX_TEXT)).trim();
  if (!text) return;
  const font = fontOf(c);
  const pad = Math.min(PAD, w / 10);
  const inner = p.width === undefined ? 10000 : w - 2 * pad;
  const fitted = fitText(text, inner, p.height === undefined ? size * LINE : h, size, font);
  const align = ['right', 'center'].includes(c.textAlign) ? c.textAlign : 'left';
  const lines = fitted.lines.map((t, i) => {
    const lw = widthOf(t, font, fitted.size);
    const dx = align === 'right' ? inner - lw : align === 'center' ? (inner - lw) / 2 : 0;
    return { text: t, x: x + pad + dx, y: y + i * fitted.size * LINE };
  });
  items.push({ kind: 'text', x, y, w, h, size: fitted.size, font, color: color(c.color, '#000000'), align, lines });
}

const REPEATED = new Set(['header', 'pageheader', 'columnheader']);
const FIRST_ONLY = new Set(['title']);
const CLOSING = ['columnfooter', 'summary', 'footer'];

// Lays the document out page by page; each finished page goes to emit(page).
function layout(template, data, emit) {
  const g = pageGeometry(template.page);
  const bands = (Array.isArray(template.bands) ? template.bands : [])
    .filter((b) => b && typeof b === 'object')
    .map((b) => ({ ...b, kind: String(b.type || '').toLowerCase(), h: num(b.height, 20, 0, g.height) }));
  const of = (kind) => bands.filter((b) => b.kind === kind);
  const pageFooters = of('pagefooter');
  const bottom = g.height - g.bottom - pageFooters.reduce((s, b) => s + b.h, 0);

  let page = null;
  let y = 0;
  let fresh = 0; // y below a new page's headers
  let inPageBands = false; // drawing a page's own header or footer: no page break there
  const draw = (band, scope) => {
    const top = y;
    const first = page;
    const tables = [];
    for (const c of Array.isArray(band.components) ? band.components : []) {
      if (c && typeof c === 'object' && String(c.type).toLowerCase() === 'table') tables.push(c);
      else place(c, g.left, top, scope, page.items);
    }
    // Tables go one after the other, each no higher than its position; the
    // band ends below the last one when they ran past its height.
    let after = top;
    for (const t of tables) {
      y = page === first ? Math.max(top + num(t.position?.y, 0, 0, g.height), after) : after;
      after = table(t, scope);
    }
    y = page === first ? Math.max(top + band.h, after) : after;
  };
  // A table: a header row, then one row per element of its binding, each
  // column a text box; rows that do not fit go on the next page under the
  // page's headers and the table's header row again.
  const table = (t, scope) => {
    const p = t.position && typeof t.position === 'object' ? t.position : {};
    const x = g.left + num(p.x, 0, -10000, 10000);
    const width = num(p.width, g.width - g.right - x, 0, 10000);
    const cols = (Array.isArray(t.columns) ? t.columns : []).filter((c) => c && typeof c === 'object');
    const given = cols.reduce((n, c) => n + num(c.width, 0, 0, 10000), 0);
    const open = cols.filter((c) => !(num(c.width, 0, 0, 10000) > 0)).length;
    const share = open ? Math.max(0, width - given) / open : 0;
    const scale = given + share * open > width && given > 0 ? width / (given + share * open) : 1;
    const size = num(t.fontSize, 8, 1, 200);
    const rowH = num(t.rowHeight, size * LINE + 4, 1, 1000);
    const headH = num(t.headerHeight, rowH, 0, 1000);
    const border = color(t.borderColor, null);
    const row = (h, cell, sc) => {
      let cx = x;
      cols.forEach((c, i) => {
        const w = (num(c.width, 0, 0, 10000) || share) * scale;
        const comp = { type: 'text', position: { x: 0, y: 2, width: w, height: Math.max(0, h - 4) }, fontSize: size, color: t.color, textAlign: c.textAlign, ...cell(c, i) };
        if (border || comp.backgroundColor) page.items.push({ kind: 'rect', x: cx, y, w, h, fill: color(comp.backgroundColor, null), stroke: border, lineWidth: num(t.borderWidth, 0.5, 0.1, 20) });
        delete comp.backgroundColor;
        place(comp, cx, y, sc, page.items);
        cx += w;
      });
      y += h;
    };
    const header = () => {
      if (headH > 0) row(headH, (c) => ({ content: String(c.header ?? c.title ?? ''), fontWeight: t.headerFontWeight ?? 'bold', color: t.headerColor ?? t.color, backgroundColor: t.headerBackgroundColor }), scope);
    };
    header();
    const rows = lookup(scope, String(t.dataBinding ?? 'items'));
    const name = typeof t.iteratorName === 'string' && t.iteratorName ? t.iteratorName : 'item';
    if (!Array.isArray(rows)) return y;
    for (const r of rows) {
      if (!inPageBands && y + rowH > bottom + 1e-6 && y > fresh + headH) {
        newPage();
        header();
      }
      row(rowH, (c) => ({ content: c.content ?? (c.field ? `{{${name}.${c.field}}}` : ''), fontWeight: c.fontWeight }), { ...scope, [name]: r });
    }
    return y;
  };
  const pages = [];
  const withPage = () => ({ ...data, __pages: { pageNumber: page.number } });
  const finish = () => {
    if (!page) return;
    y = bottom;
    inPageBands = true;
    for (const b of pageFooters) draw(b, withPage());
    inPageBands = false;
    pages.push(page);
  };
  const newPage = () => {
    finish();
    if (page && page.number >= MAX_PAGES) throw new TooLarge(`the document has more than ${MAX_PAGES} pages`);
    page = { number: page ? page.number + 1 : 1, width: g.width, height: g.height, items: [] };
    y = g.top;
    inPageBands = true;
    for (const b of bands) if ((page.number === 1 && FIRST_ONLY.has(b.kind)) || REPEATED.has(b.kind)) draw(b, withPage());
    inPageBands = false;
    fresh = y;
  };
  // A band that cannot fit even on a fresh page is drawn there all the same.
  const room = (h) => {
    if (y + h > bottom + 1e-6 && y > fresh) newPage();
  };

  newPage();
  for (const band of of('detail')) {
    if (band.dataBinding === undefined || band.dataBinding === null || band.dataBinding === '') {
      room(band.h);
      draw(band, data);
      continue;
    }
    const rows = lookup(data, String(band.dataBinding));
    if (!Array.isArray(rows)) continue;
    const name = typeof band.iteratorName === 'string' && band.iteratorName ? band.iteratorName : 'item';
    for (const row of rows) {
      room(band.h);
      draw(band, { ...data, [name]: row });
    }
  }
  for (const kind of CLOSING) {
    for (const band of of(kind)) {
      room(band.h);
      draw(band, data);
    }
  }
  finish();
  for (const pg of pages) {
    const items = [];
    for (const i of pg.items) {
      if (i.kind !== 'deferred') items.push(i);
      else place(i.c, i.ox, i.oy, { ...i.scope, __pages: { ...i.scope.__pages, pageCount: pages.length } }, items);
    }
    pg.items = items;
    emit(pg);
  }
}

// ---- Output ------------------------------------------------------------------

const pdfNumber = (n) => String(Math.round(n * 100) / 100);

// One line of text in the embedded font, written straight into the page: each
// character's glyph looked up once per document, no shaping and no kerning, so
// the line is as wide as it was measured.
// Glyph ids as 4 hex digits, for the font `f` of the document.
function glyphHex(doc, glyphs, f, ch) {
  if (doc.page.fonts[f.id] == null) doc.page.fonts[f.id] = f.ref();
  let m = glyphs.get(f.id);
  if (!m) glyphs.set(f.id, (m = new Map()));
  let h = m.get(ch);
  if (h === undefined) {
    const cp = ch.codePointAt(0);
    const g = f.font.glyphForCodePoint(cp);
    const gid = f.subset.includeGlyph(g.id);
    if (f.widths[gid] == null) f.widths[gid] = g.advanceWidth * f.scale;
    if (f.unicode[gid] == null) f.unicode[gid] = [cp];
    h = ('0000' + gid.toString(16)).slice(-4);
    m.set(ch, h);
  }
  return h;
}

// One line of text at (x, y), its top left corner, in the current font (the
// registered `name`); the characters it lacks are set in the fallback font
// `fb` (when there is one) on the same baseline.
function textLine(doc, glyphs, text, x, y, name, fb) {
  const f = doc._font;
  const size = doc._fontSize;
  let runs = '';
  let cur = f;
  let hex = '';
  const flush = () => {
    if (hex) runs += `/${cur.id} ${pdfNumber(size)} Tf <${hex}> Tj `;
    hex = '';
  };
  for (const ch of text) {
    const face = fb && faceOf(ch, name) === FALLBACK ? fb : f;
    if (face !== cur) {
      flush();
      cur = face;
    }
    hex += glyphHex(doc, glyphs, face, ch);
  }
  flush();
  const h = doc.page.height;
  const baseline = h - y - (f.ascender / 1000) * size;
  doc.addContent(`q 1 0 0 -1 0 ${pdfNumber(h)} cm BT 1 0 0 1 ${pdfNumber(x)} ${pdfNumber(baseline)} Tm ${runs}ET Q`);
}

function renderPDF(template, data) {
  return new Promise((resolve, reject) => {
    const doc = useFonts(new PDFDocument({ autoFirstPage: false, compress: true, info: { Title: 'Report', Producer: 'ERP stand-in render engine' } }));
    const chunks = [];
    doc.on('data', (c) => chunks.push(c));
    doc.on('error', reject);
    let failed = null;
    let font = null;
    let size = null;
    const glyphs = new Map();
    const fb = EMBEDDED && FALLBACK_DATA ? doc.font(FALLBACK)._font : null;
    try {
      layout(template, data, (page) => {
        doc.addPage({ size: [page.width, page.height], margin: 0 });
        // pdfkit keeps font and size across pages, a colour not; set each only when it changes.
        let fill = null;
        for (const i of page.items) {
          if (i.kind === 'line') {
            doc.save().lineWidth(i.lineWidth).strokeColor(i.color).moveTo(i.x1, i.y1).lineTo(i.x2, i.y2).stroke().restore();
          } else if (i.kind === 'rect') {
            doc.save().lineWidth(i.lineWidth).rect(i.x, i.y, i.w, i.h);
            if (i.fill && i.stroke) doc.fillAndStroke(i.fill, i.stroke);
            else if (i.fill) doc.fill(i.fill);
            else doc.stroke(i.stroke);
            doc.restore();
          } else {
            if (i.font !== font) doc.font((font = i.font));
            if (i.size !== size) doc.fontSize((size = i.size));
            if (i.color !== fill) doc.fillColor((fill = i.color));
            for (const l of i.lines) {
              if (!l.text) continue;
              if (EMBEDDED) textLine(doc, glyphs, l.text, l.x, l.y, font, fb);
              else doc.text(l.text, l.x, l.y, { lineBreak: false });
            }
          }
        }
      });
    } catch (e) {
      failed = e;
    }
    // Ended in every case, so that pdfkit lets go of the document.
    doc.on('end', () => (failed ? reject(failed) : resolve(chunks)));
    if (!doc.page) doc.addPage({ size: 'A4', margin: 0 });
    doc.end();
  });
}

const escapeHTML = (s) => s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
const pt = (n) => `${Math.round(n * 100) / 100}pt`;
const FAMILY = EMBEDDED ? "'DejaVu Sans','Droid Sans Fallback',Helvetica,Arial,sans-serif" : 'Helvetica,Arial,sans-serif';

function renderHTML(template, data) {
  const chunks = [Buffer.from('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Report</title>\n<style>body{margin:0;background:#eee}.page{position:relative;overflow:hidden;background:#fff;margin:0 auto 12pt}.page div{position:absolute;white-space:pre;overflow:hidden;font-family:' + FAMILY + ';line-height:' + LINE + '}</style></head>\n<body>\n')];
  layout(template, data, (page) => {
    const out = [`<section class="page" style="width:${pt(page.width)};height:${pt(page.height)}">`];
    for (const i of page.items) {
      if (i.kind === 'line') {
        const x = Math.min(i.x1, i.x2), y = Math.min(i.y1, i.y2);
        out.push(`<div style="left:${pt(x)};top:${pt(y)};width:${pt(Math.abs(i.x2 - i.x1) || i.lineWidth)};height:${pt(Math.abs(i.y2 - i.y1) || i.lineWidth)};background:${i.color}"></div>`);
      } else if (i.kind === 'rect') {
        out.push(`<div style="left:${pt(i.x)};top:${pt(i.y)};width:${pt(i.w)};height:${pt(i.h)};box-sizing:border-box;${i.fill ? `background:${i.fill};` : ''}${i.stroke ? `border:${pt(i.lineWidth)} solid ${i.stroke}` : ''}"></div>`);
      } else {
        const weight = i.font.includes('Bold') ? 'bold' : 'normal';
        const style = i.font.includes('Oblique') ? 'italic' : 'normal';
        out.push(`<div style="left:${pt(i.x + Math.min(PAD, i.w / 10))};top:${pt(i.y)};width:${pt(Math.max(0, i.w - 2 * Math.min(PAD, i.w / 10)))};height:${pt(i.h)};font-size:${pt(i.size)};font-weight:${weight};font-style:${style};color:${i.color};text-align:${i.align}">${i.lines.map((l) => escapeHTML(l.text)).join('\n')}</div>`);
      }
    }
    out.push('</section>\n');
    chunks.push(Buffer.from(out.join('\n')));
  });
  chunks.push(Buffer.from('</body></html>\n'));
  return chunks;
}

// ---- HTTP --------------------------------------------------------------------

function send(res, status, type, body) {
  const parts = Array.isArray(body) ? body : [Buffer.from(body)];
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': parts.reduce((n, b) => n + b.length, 0) });
  for (const b of parts) res.write(b);
  res.end();
}

async function render(raw) {
  let req;
  try {
    req = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!req || typeof req !== 'object' || !req.template || typeof req.template !== 'object') return null;
  const format = String(req.format || 'pdf').toLowerCase();
  const data = req.data && typeof req.data === 'object' ? req.data : {};
  if (format === 'html') return { type: 'text/html; charset=utf-8', body: renderHTML(req.template, data) };
  if (format === 'pdf') return { type: 'application/pdf', body: await renderPDF(req.template, data) };
  return null;
}

// A render's answer as plain values, so that it crosses from a worker.
async function renderAnswer(raw) {
  try {
    const out = await render(raw);
    if (!out) return { status: 400, type: 'text/plain', body: [Buffer.from('bad render request')] };
    return { status: 200, type: out.type, body: out.body };
  } catch (e) {
    if (e instanceof TooLarge) return { status: 413, type: 'text/plain', body: [Buffer.from(e.message)] };
    console.error('render failed:', e && e.stack ? e.stack : e);
    return { status: 500, type: 'text/plain', body: [Buffer.from('render failed')] };
  }
}

if (!isMainThread) {
  parentPort.on('message', async ({ id, raw }) => {
    const a = await renderAnswer(raw);
    // One buffer of its own, handed over rather than copied.
    const one = Buffer.concat(a.body);
    const ab = one.buffer.slice(one.byteOffset, one.byteOffset + one.length);
    parentPort.postMessage({ id, status: a.status, type: a.type, body: ab }, [ab]);
  });
}

// The workers, each rendering one document at a time; renders wait in order
// for a free one, at most QUEUE_MS, and are answered 503 after that.
class Renderers {
  constructor(n) {
    this.idle = [];
    this.queue = [];
    this.busy = new Map(); // worker -> job
    for (let i = 0; i < n; i++) this.spawn();
  }
  spawn() {
    const w = new Worker(new URL(import.meta.url));
    w.on('message', (msg) => {
      const job = this.busy.get(w);
      this.busy.delete(w);
      this.idle.push(w);
      if (job) job.done({ status: msg.status, type: msg.type, body: [Buffer.from(msg.body)] });
      this.next();
    });
    w.on('error', (e) => console.error('render worker failed:', e && e.stack ? e.stack : e));
    w.on('exit', () => {
      const job = this.busy.get(w);
      this.busy.delete(w);
      this.idle = this.idle.filter((x) => x !== w);
      if (job) job.done({ status: 500, type: 'text/plain', body: [Buffer.from('render failed')] });
      if (!stopping) this.spawn();
      this.next();
    });
    this.idle.push(w);
  }
  // Resolves with the answer; cancel() drops a render still waiting.
  run(raw) {
    let job;
    const answer = new Promise((resolve) => {
      job = { raw, done: resolve, timer: null };
    });
    job.timer = setTimeout(() => {
      const at = this.queue.indexOf(job);
      if (at < 0) return;
      this.queue.splice(at, 1);
      job.done({ status: 503, type: 'text/plain', body: [Buffer.from('render engine busy')], retryAfter: 5 });
    }, QUEUE_MS);
    this.queue.push(job);
    this.next();
    return { answer, cancel: () => {
      const at = this.queue.indexOf(job);
      if (at >= 0) {
        this.queue.splice(at, 1);
        clearTimeout(job.timer);
      }
    } };
  }
  next() {
    while (this.idle.length && this.queue.length) {
      const job = this.queue.shift();
      clearTimeout(job.timer);
      const w = this.idle.pop();
      this.busy.set(w, job);
      w.postMessage({ id: 0, raw: job.raw });
      job.raw = null;
    }
  }
}

let stopping = false;
const renderers = isMainThread ? new Renderers(WORKERS) : null;

function answerRender(req, res, body) {
  const { answer, cancel } = renderers.run(body);
  res.on('close', cancel);
  answer.then((a) => {
    if (res.destroyed) return;
    if (a.retryAfter) res.setHeader('Retry-After', String(a.retryAfter));
    send(res, a.status, a.type, a.body);
  });
}

const server = !isMainThread ? null : http.createServer((req, res) => {
  const chunks = [];
  let size = 0;
  req.on('data', (c) => {
    size += c.length;
    if (size > MAX_BODY) req.destroy();
    else chunks.push(c);
  });
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    chunks.length = 0;
    const url = new URL(req.url, 'http://engine');
    if (TEST_MODE && url.pathname === '/__control') {
      if (req.method === 'POST') {
        try {
          const cmd = JSON.parse(body);
          if (cmd.reset) {
            script.length = 0;
            received.length = 0;
          }
          for (const a of cmd.next || []) script.push(a);
        } catch {
          return send(res, 400, 'text/plain', 'bad control');
        }
        return send(res, 200, 'application/json', '{}');
      }
      return send(res, 200, 'application/json', JSON.stringify(received));
    }
    if (TEST_MODE) {
      received.push({ method: req.method, path: url.pathname, headers: req.headers, body });
      if (received.length > 20) received.shift();
    }
    const act = () => {
      if (req.method === 'GET' && url.pathname === '/health') return send(res, 200, 'application/json', '{"ok":true}');
      if (req.method === 'POST' && url.pathname === '/render') return answerRender(req, res, body);
      return send(res, 404, 'text/plain', 'not found');
    };
    // Each scripted answer is for one path, /render unless it names another.
    const at = TEST_MODE ? script.findIndex((a) => (a.path || '/render') === url.pathname) : -1;
    const scripted = at >= 0 ? script.splice(at, 1)[0] : undefined;
    if (!scripted) return act();
    setTimeout(() => {
      if (scripted.drop) return req.socket.destroy();
      if (scripted.status) return send(res, scripted.status, 'text/plain', scripted.body ?? '');
      act();
    }, Number(scripted.delayMs) || 0);
  });
});

if (isMainThread) {
  server.listen(PORT, HOST, () => {
    console.log(`render engine listening on http://${HOST}:${PORT} (${WORKERS} render workers)`);
  });
  for (const sig of ['SIGTERM', 'SIGINT'])
    process.on(sig, () => {
      stopping = true;
      server.close(() => process.exit(0));
      // Connections kept alive would hold the close: the process ends anyway.
      setTimeout(() => process.exit(0), 2000).unref();
    });
}
