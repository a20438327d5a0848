// Runs client scripts from public/ in one node:vm context, the way the page runs them:
// classic scripts sharing one global scope, over a few browser stand-ins. Also a
// recording WebGL2 stand-in for code that builds GPU objects.
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const PUBLIC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../public');

// A bare element: enough for scripts that create or look up elements at load time.
function stubElement(tag) {
  const el = {
    tagName: String(tag).toUpperCase(),
    style: {},
    dataset: {},
    children: [],
    classList: {
      _s: new Set(),
      add(...c) { c.forEach((x) => this._s.add(x)); },
      remove(...c) { c.forEach((x) => this._s.delete(x)); },
      toggle(c, on) { const v = on ?? !this._s.has(c); if (v) this._s.add(c); else this._s.delete(c); return v; },
      contains(c) { return this._s.has(c); },
    },
    width: 300,
    height: 150,
    textContent: '',
    innerHTML: '',
    value: '',
    addEventListener() {},
    removeEventListener() {},
    appendChild(c) { el.children.push(c); return c; },
    remove() {},
    setAttribute(k, v) { el[k] = v; },
    getAttribute(k) { return el[k] ?? null; },
    getContext: () => null,
    getBoundingClientRect: () => ({ left: 0, top: 0, width: el.width, height: el.height }),
    querySelector: () => null,
    querySelectorAll: () => [],
  };
  return el;
}

function makeStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    clear: () => m.clear(),
    get length() { return m.size; },
  };
}

// loadScripts(['engine.js', ...], { globals, allowError }) -> { ctx, g, run, error }
// `g.Name` reads any global of the scripts, including `const`, `let` and `class`
// declarations, which never become properties of the global object; `run(src)`
// evaluates source in the same scope. `globals` adds or replaces stand-ins. With
// `allowError`, a script that throws stops the loading the way it stops a page: the
// error is returned as `error` and what ran before it stays readable.
export function loadScripts(names, opts = {}) {
  const elements = new Map();
  const document = {
    createElement: (t) => stubElement(t),
    getElementById: (id) => {
      if (!elements.has(id)) elements.set(id, stubElement('div'));
      return elements.get(id);
    },
    // "#id" finds the same element as getElementById; other selectors find nothing.
    querySelector: (sel) => (/^#[\w-]+$/.test(sel) ? document.getElementById(sel.slice(1)) : null),
    querySelectorAll: () => [],
    addEventListener() {},
    removeEventListener() {},
    body: stubElement('body'),
    documentElement: stubElement('html'),
    hidden: false,
  };
  const ctx = {
    console,
    document,
    navigator: { userAgent: 'node', mediaDevices: undefined },
    location: { href: 'http://127.0.0.1/', protocol: 'http:', host: '127.0.0.1', hostname: '127.0.0.1', origin: 'http://127.0.0.1', search: '', hash: '' },
    localStorage: makeStorage(),
    sessionStorage: makeStorage(),
    performance: { now: () => performance.now() },
    devicePixelRatio: 1,
    innerWidth: 1280,
    innerHeight: 720,
    setTimeout, clearTimeout, setInterval, clearInterval, queueMicrotask,
    requestAnimationFrame: () => 0,
    cancelAnimationFrame() {},
    addEventListener() {},
    removeEventListener() {},
    crypto: globalThis.crypto,
    TextEncoder, TextDecoder, URL, URLSearchParams,
    ...(opts.globals || {}),
  };
  ctx.window = ctx;
  ctx.self = ctx;
  ctx.globalThis = ctx;
  vm.createContext(ctx);
  let error = null;
  for (const name of names) {
    const file = path.isAbsolute(name) ? name : path.join(PUBLIC, name);
    try {
      vm.runInContext(readFileSync(file, 'utf8'), ctx, { filename: file });
    } catch (e) {
      if (!opts.allowError) throw e;
      error = e;
      break;
    }
  }
  const run = (src) => vm.runInContext(src, ctx);
  const g = new Proxy({}, { get: (_, k) => (typeof k === 'string' ? run(k) : undefined) });
  return { ctx, g, run, error };
}

// fakeGL(overrides) -> { gl, calls, last(name), all(name) }
// A WebGL2 stand-in that records every call. Constants (upper-case names) are stable
// distinct numbers; create* methods return fresh objects; other methods return
// undefined unless `overrides` supplies them.
export function fakeGL(overrides = {}) {
  const calls = [];
  const consts = new Map();
  let nextObj = 1;
  const target = { ...overrides };
  const gl = new Proxy(target, {
    get(t, k) {
      if (typeof k !== 'string') return undefined;
      if (/^[A-Z][A-Z0-9_]*$/.test(k)) {
        if (!consts.has(k)) consts.set(k, 0x8000 + consts.size);
        return consts.get(k);
      }
      return (...args) => {
        calls.push({ name: k, args });
        if (k in t) return t[k](...args);
        if (k.startsWith('create')) return { kind: k.slice(6), id: nextObj++ };
        return undefined;
      };
    },
  });
  const all = (name) => calls.filter((c) => c.name === name);
  return { gl, calls, all, last: (name) => all(name).at(-1) };
}
