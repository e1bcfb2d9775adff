// Checks every exchange the black-box tests recorded (ERP_API_RECORD) against
// docs/openapi.yaml: the status is documented for the operation, the content
// type is one the answer declares, and a JSON body matches its schema with no
// member the schema does not name. A request the server accepted (2xx) must be
// one the document allows: its JSON body and its query parameters.
//
//   node validate-exchanges.mjs <openapi.yaml> <record dir>
import fs from 'node:fs';
import path from 'node:path';
import YAML from 'yaml';
import Ajv2019 from 'ajv/dist/2019.js';
import addFormats from 'ajv-formats';

const [docPath, recordDir] = process.argv.slice(2);
if (!docPath || !recordDir) {
  console.error('usage: validate-exchanges.mjs <openapi.yaml> <record dir>');
  process.exit(2);
}
const doc = YAML.parse(fs.readFileSync(docPath, 'utf8'));
// Requests are judged on the document as written: the server ignores members
// it does not know, so only answers are held to named members.
const requestDoc = structuredClone(doc);

// --- Strictness: unknown members are refused ------------------------------
// An object schema that names its members refuses others. The mark goes on the
// outermost schema of a composition only (unevaluatedProperties sees through
// allOf, oneOf and $ref), never on a branch, which would refuse its siblings'
// members.
const resolve = (s) => {
  const seen = new Set();
  while (s && s.$ref && !seen.has(s.$ref)) {
    seen.add(s.$ref);
    s = s.$ref.split('/').slice(1).reduce((o, k) => o?.[k.replace(/~1/g, '/').replace(/~0/g, '~')], doc);
  }
  return s;
};
const namesMembers = (s, depth = 0) => {
  s = resolve(s);
  if (!s || typeof s !== 'object' || depth > 20) return false;
  if ('additionalProperties' in s) return false;
  if (s.type && s.type !== 'object') return false;
  const parts = [...(s.allOf ?? []), ...(s.oneOf ?? []), ...(s.anyOf ?? [])];
  if (parts.some((p) => 'additionalProperties' in (resolve(p) ?? {}))) return false;
  if (s.properties) return true;
  if (s.allOf) return s.allOf.some((p) => namesMembers(p, depth + 1));
  const alts = s.oneOf ?? s.anyOf;
  if (alts) return alts.every((p) => namesMembers(p, depth + 1) || (resolve(p)?.type && resolve(p).type !== 'object') || resolve(p)?.enum);
  return false;
};
const strict = (s, branch) => {
  if (!s || typeof s !== 'object') return;
  if (!branch && namesMembers(s)) s.unevaluatedProperties = false;
  if (s.$ref) return;
  for (const v of Object.values(s.properties ?? {})) strict(v, false);
  if (s.items) strict(s.items, false);
  if (s.additionalProperties && typeof s.additionalProperties === 'object') strict(s.additionalProperties, false);
  for (const k of ['allOf', 'oneOf', 'anyOf']) for (const p of s[k] ?? []) strict(p, true);
};
for (const c of Object.values(doc.components?.schemas ?? {})) strict(c, true);
const answers = [];
for (const [p, item] of Object.entries(doc.paths)) {
  for (const [m, op] of Object.entries(item)) {
    for (const [status, r0] of Object.entries(op.responses ?? {})) {
      const r = resolve(r0);
      for (const media of Object.values(r?.content ?? {})) if (media.schema) answers.push(media);
    }
  }
}
for (const r of Object.values(doc.components?.responses ?? {})) {
  for (const media of Object.values(r.content ?? {})) if (media.schema) answers.push(media);
}
const seenMedia = new Set();
for (const media of answers) {
  if (seenMedia.has(media)) continue;
  seenMedia.add(media);
  strict(media.schema, false);
}

// --- The validator ----------------------------------------------------------
// OpenAPI 3.0 keywords JSON Schema does not know are allowed and ignored.
const ajv = new Ajv2019({ strict: false, allErrors: true, discriminator: true, validateSchema: false });
addFormats(ajv);
for (const f of ['int32', 'int64', 'float', 'double', 'byte', 'binary', 'password', 'decimal']) ajv.addFormat(f, true);
ajv.addSchema(doc, 'openapi');
const compiled = new Map();
const validatorFor = (pointer) => {
  if (!compiled.has(pointer)) compiled.set(pointer, ajv.compile({ $ref: 'openapi#' + pointer }));
  return compiled.get(pointer);
};
const esc = (k) => k.replace(/~/g, '~0').replace(/\//g, '~1');
// Accepted requests: a body against the operation's request schema, and each
// query parameter (read from text, as the server reads it) against its own.
const requestAjv = (coerceTypes) => {
  const a = new Ajv2019({ strict: false, allErrors: true, validateSchema: false, coerceTypes });
  addFormats(a);
  for (const f of ['int32', 'int64', 'float', 'double', 'byte', 'binary', 'password', 'decimal']) a.addFormat(f, true);
  a.addSchema(requestDoc, 'openapi');
  return a;
};
const bodyAjv = requestAjv(false), queryAjv = requestAjv(true);
const requestCompiled = new Map();
const requestValidatorFor = (pointer, query) => {
  const key = pointer + (query ? ' query' : '');
  if (!requestCompiled.has(key)) {
    const ref = { $ref: 'openapi#' + pointer };
    requestCompiled.set(key, query ? queryAjv.compile({ type: 'object', properties: { value: ref } }) : bodyAjv.compile(ref));
  }
  return requestCompiled.get(key);
};
const describe = (errors) => errors.slice(0, 4).map((e) => `${e.instancePath || '/'} ${e.message}${e.params?.unevaluatedProperty ? ` (${e.params.unevaluatedProperty})` : ''}${e.params?.allowedValues ? ` ${JSON.stringify(e.params.allowedValues)}` : ''}`);
const checkRequest = (x, tpl, method, op, name) => {
  const base = `/paths/${esc(tpl)}`;
  const params = [
    ...(doc.paths[tpl].parameters ?? []).map((p, i) => [p, `${base}/parameters/${i}`]),
    ...(op.parameters ?? []).map((p, i) => [p, `${base}/${method}/parameters/${i}`]),
  ];
  const query = new URL(x.target, 'http://host').searchParams;
  for (const [p0, at] of params) {
    const p = resolve(p0);
    if (p?.in !== 'query' || !p.schema || !query.has(p.name)) continue;
    const pointer = p0.$ref ? `${p0.$ref.slice(1)}/schema` : `${at}/schema`;
    const v = requestValidatorFor(pointer, true);
    if (!v({ value: query.get(p.name) })) {
      report(`${name} query ${p.name} ${describe(v.errors).join('|')}`, `${name}: accepted the query parameter ${p.name}=${query.get(p.name)} the document refuses: ${describe(v.errors).join('; ')}`);
    }
  }
  if (x.request_body === undefined || x.request_body === '') return;
  const content = resolve(op.requestBody)?.content ?? {};
  const mediaKey = Object.keys(content).find((k) => k.includes('json'));
  if (!mediaKey) {
    report(`${name} request ct`, `${name}: accepted a JSON body; the document names ${Object.keys(content).join(', ') || 'no body'}`);
    return;
  }
  if (!content[mediaKey].schema) return;
  let body;
  try {
    body = JSON.parse(x.request_body);
  } catch {
    return;  // not JSON: a test of the server's refusal that was answered otherwise
  }
  const at = op.requestBody.$ref ? op.requestBody.$ref.slice(1) : `${base}/${method}/requestBody`;
  const v = requestValidatorFor(`${at}/content/${esc(mediaKey)}/schema`);
  if (!v(body)) {
    report(`${name} request ${describe(v.errors).join('|')}`, `${name}: accepted a body the document refuses: ${describe(v.errors).join('; ')}\n    body: ${x.request_body.slice(0, 300)}`);
  }
};

// --- Matching a request to an operation -------------------------------------
// As the router does: a fixed segment wins over a parameter at the same place.
const methods = ['get', 'put', 'post', 'delete', 'patch', 'head', 'options'];
const templates = Object.keys(doc.paths).map((t) => ({ t, segs: t.split('/').slice(1) }));
const match = (pathname) => {
  const segs = pathname.split('/').slice(1);
  let best = null;
  for (const c of templates) {
    if (c.segs.length !== segs.length) continue;
    if (!c.segs.every((s, i) => s.startsWith('{') || s === segs[i])) continue;
    if (!best) { best = c; continue; }
    for (let i = 0; i < segs.length; i++) {
      const a = c.segs[i].startsWith('{'), b = best.segs[i].startsWith('{');
      if (a !== b) { if (!a) best = c; break; }
    }
  }
  if (!best) {
    // The reference page answers on every path below /docs.
    if (pathname.startsWith('/docs/') || pathname.startsWith('/api/v1/docs')) return '/docs';
    if (pathname === '/api/v1/openapi.yaml') return '/openapi.yaml';
  }
  return best?.t ?? null;
};

// --- Checking ---------------------------------------------------------------
const routerMiss = (body) => {
  try {
    const e = JSON.parse(body ?? '').error;
    return e?.code === 'NOT_FOUND' && e?.message === 'Not found';
  } catch {
    return false;
  }
};
const files = fs.existsSync(recordDir) ? fs.readdirSync(recordDir).filter((f) => f.endsWith('.jsonl')) : [];
const problems = new Map();
const operations = new Set();
let count = 0;
const report = (key, text) => {
  if (!problems.has(key)) problems.set(key, { text, n: 0 });
  problems.get(key).n++;
};
for (const f of files) {
  for (const line of fs.readFileSync(path.join(recordDir, f), 'utf8').split('\n')) {
    if (!line.trim()) continue;
    const x = JSON.parse(line);
    count++;
    const pathname = new URL(x.target, 'http://host').pathname;
    const method = x.method.toLowerCase();
    const tpl = match(pathname);
    // A path or method the server does not route is no operation to check:
    // it may only be refused.
    if (!tpl || !methods.includes(method) || !doc.paths[tpl][method]) {
      if (x.status >= 400 && x.status < 500) continue;
      report(`unrouted ${x.method} ${pathname} ${x.status}`, `${x.method} ${pathname}: answered ${x.status}, but no operation is documented`);
      continue;
    }
    const op = doc.paths[tpl][method];
    const name = `${x.method} ${tpl}`;
    operations.add(name);
    if (x.status >= 200 && x.status < 300) checkRequest(x, tpl, method, op, name);
    const codes = op.responses ?? {};
    const code = String(x.status);
    const key = code in codes ? code : `${code[0]}XX` in codes ? `${code[0]}XX` : 'default' in codes ? 'default' : null;
    // The router's own miss: a server without a database serves no /api/v1 route.
    if (!key && x.status === 404 && routerMiss(x.body)) continue;
    if (!key) {
      report(`${name} ${code}`, `${name}: status ${code} is not documented`);
      continue;
    }
    const resp = resolve(codes[key]);
    const content = resp.content ?? {};
    const ct = (x.content_type || '').split(';')[0].trim().toLowerCase();
    if (method === 'head' || x.body_size === 0 && Object.keys(content).length === 0) continue;
    if (x.body_size === 0 && !ct) continue;
    const mediaKey = Object.keys(content).find((k) => k.toLowerCase() === ct) ??
      Object.keys(content).find((k) => k.endsWith('/*') && ct.startsWith(k.slice(0, -1))) ??
      Object.keys(content).find((k) => k === '*/*');
    if (!mediaKey) {
      report(`${name} ${code} ct ${ct}`, `${name} ${code}: content type "${ct}" is not documented (${Object.keys(content).join(', ') || 'no content'})`);
      continue;
    }
    if (!ct.includes('json') || x.body === undefined) continue;
    const media = content[mediaKey];
    if (!media.schema) continue;
    let body;
    try {
      body = JSON.parse(x.body);
    } catch {
      report(`${name} ${code} json`, `${name} ${code}: the body is not JSON`);
      continue;
    }
    const pointer = codes[key].$ref
      ? `${codes[key].$ref.slice(1)}/content/${esc(mediaKey)}/schema`
      : `/paths/${esc(tpl)}/${method}/responses/${esc(key)}/content/${esc(mediaKey)}/schema`;
    const v = validatorFor(pointer);
    if (!v(body)) {
      const errs = describe(v.errors);
      report(`${name} ${code} ${errs.join('|')}`, `${name} ${code}: ${errs.join('; ')}\n    body: ${x.body.slice(0, 300)}`);
    }
  }
}
console.log(`api answers: ${count} exchanges in ${files.length} files, ${operations.size} operations`);
if (problems.size) {
  for (const { text, n } of problems.values()) console.log(`MISMATCH (${n}x) ${text}`);
  console.log(`api answers: ${problems.size} kinds of mismatch`);
  process.exit(1);
}
