// Stand-in rendering engine for development and tests: no packages, Node 18+.
// POST /render {template, data, format} draws the layout's header band, the
// detail band once per element of data[dataBinding], then the footer, as HTML
// or as a small PDF 1.4. GET /health answers 200. It never fetches anything.
// With RENDER_ENGINE_TEST_MODE=1, /__control scripts the next answers and
// reads back the last requests received.
import http from 'node:http';

const HOST = process.env.HOST || '127.0.0.1';
const PORT = Number(process.env.PORT || 5489);
const TEST_MODE = process.env.RENDER_ENGINE_TEST_MODE === '1';
const MAX_BODY = 64 << 20;

const script = []; // scripted answers: {path, status, body, delayMs, drop}
const received = []; // last requests: {method, path, headers, body}

function lookup(obj, path) {
  let cur = obj;
  for (const part of path.split('.')) {
    if (cur === null || cur === undefined || typeof cur !== 'object') return undefined;
    cur = cur[part];
  }
  return cur;
}

function groupThousands(n, sep) {
  const neg = n < 0;
  const s = String(Math.trunc(Math.abs(n)));
  return (neg ? '-' : '') + s.replace(/\B(?=(\d{3})+(?!\d))/g, sep);
}

// {{path}}, {{formatCurrency(path, "IDR")}}, {{formatNumber(path)}}; a missing path prints empty.
function fill(text, scope) {
  return String(text ?? '').replace(/\{\{\s*([^}]*?)\s*\}\}/g, (_, expr) => {
    let m = expr.match(/^formatCurrency\(\s*([\w.]+)\s*(?:,\s*"[^"]*")?\s*\)$/);
    if (m) {
      const v = Number(lookup(scope, m[1]));
      return lookup(scope, m[1]) === undefined || Number.isNaN(v) ? '' : 'Rp ' + groupThousands(v, '.');
    }
    m = expr.match(/^formatNumber\(\s*([\w.]+)\s*\)$/);
    if (m) {
      const v = Number(lookup(scope, m[1]));
      return lookup(scope, m[1]) === undefined || Number.isNaN(v) ? '' : groupThousands(v, '.');
    }
    const v = lookup(scope, expr);
    if (v === undefined || v === null) return '';
    return typeof v === 'object' ? JSON.stringify(v) : String(v);
  });
}

// Text items placed on the page: {x, y, text, size}.
function layout(template, data) {
  const bands = Array.isArray(template.bands) ? template.bands : [];
  const items = [];
  let y = 0;
  const draw = (band, scope) => {
    const comps = Array.isArray(band.components) ? band.components : [];
    for (const c of comps) {
      if (!c || typeof c !== 'object') continue;
      items.push({ x: Number(c.x) || 0, y: y + (Number(c.y) || 0), text: fill(c.text ?? c.content ?? c.expression ?? '', scope), size: Number(c.fontSize) || 10 });
    }
    y += Number(band.height) || 20;
  };
  const order = ['header', 'title', 'pageHeader', 'columnHeader', 'detail', 'columnFooter', 'summary', 'pageFooter', 'footer'];
  const sorted = bands.filter((b) => b && typeof b === 'object').sort((a, b) => order.indexOf(a.type) - order.indexOf(b.type));
  for (const band of sorted) {
    if (band.type === 'detail') {
      const rows = lookup(data, band.dataBinding || 'items');
      const name = band.iteratorName || 'item';
      if (Array.isArray(rows)) for (const row of rows) draw(band, { ...data, [name]: row });
    } else {
      draw(band, data);
    }
  }
  return items;
}

const escapeHTML = (s) => s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function html(items) {
  const body = items.map((i) => `<div style="position:absolute;left:${i.x}px;top:${i.y}px;font-size:${i.size}px">${escapeHTML(i.text)}</div>`).join('\n');
  return `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Report</title></head>\n<body style="position:relative;margin:0">\n${body}\n</body></html>\n`;
}

// Latin-1 only in the base-14 font; anything else prints as "?".
const pdfText = (s) => s.replace(/[^\x20-\x7e]/g, '?').replace(/[\\()]/g, (c) => '\\' + c);

function pdf(items) {
  const H = 842, W = 595, MARGIN = 36;
  const pages = [[]];
  let offset = 0;
  for (const i of items) {
    let top = i.y - offset;
    if (top + i.size > H - 2 * MARGIN) {
      offset = i.y;
      top = 0;
      pages.push([]);
    }
    pages[pages.length - 1].push({ ...i, top });
  }
  const objs = [];
  objs[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objs[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';
  const kids = [];
  pages.forEach((p, n) => {
    const pageNo = 4 + n * 2, contentNo = pageNo + 1;
    kids.push(`${pageNo} 0 R`);
    const stream = p.map((i) => `BT /F1 ${i.size} Tf ${MARGIN + i.x} ${H - MARGIN - i.top - i.size} Td (${pdfText(i.text)}) Tj ET`).join('\n');
    objs[pageNo] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentNo} 0 R >>`;
    objs[contentNo] = `<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`;
  });
  objs[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages.length} >>`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  for (let n = 1; n < objs.length; n++) {
    offsets[n] = Buffer.byteLength(out, 'latin1');
    out += `${n} 0 obj\n${objs[n]}\nendobj\n`;
  }
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objs.length}\n0000000000 65535 f \n`;
  for (let n = 1; n < objs.length; n++) out += String(offsets[n]).padStart(10, '0') + ' 00000 n \n';
  out += `trailer\n<< /Size ${objs.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

function send(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function render(raw) {
  let req;
  try {
    req = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!req || typeof req !== 'object' || !req.template || typeof req.template !== 'object') return null;
  const format = String(req.format || 'pdf').toLowerCase();
  const data = req.data && typeof req.data === 'object' ? req.data : {};
  const items = layout(req.template, data);
  if (format === 'html') return { type: 'text/html; charset=utf-8', body: html(items) };
  if (format === 'pdf') return { type: 'application/pdf', body: pdf(items) };
  return null;
}

const server = http.createServer((req, res) => {
  const chunks = [];
  let size = 0;
  req.on('data', (c) => {
    size += c.length;
    if (size > MAX_BODY) req.destroy();
    else chunks.push(c);
  });
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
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
      if (req.method === 'POST' && url.pathname === '/render') {
        const out = render(body);
        if (!out) return send(res, 400, 'text/plain', 'bad render request');
        return send(res, 200, out.type, out.body);
      }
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

server.listen(PORT, HOST, () => {
  console.log(`render engine listening on http://${HOST}:${PORT}`);
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => server.close(() => process.exit(0)));
