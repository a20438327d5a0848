// Boots the whole page script in node: the real scripts in their order, with a WebGL2
// stand-in and a renderer stand-in (no shaders), so app.js runs to its end and its
// state and functions can be driven. `sent` collects what the page sends on its socket.
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { loadScripts, fakeGL, PUBLIC } from './load.mjs';

const BEFORE = ['engine.js', 'music.js', 'avatar.js', 'config.js', 'world.js', 'arcade.js'];

// A 2D context that accepts every call (the world paints its signs at build time).
function fake2D() {
  const t = {
    measureText: (s) => ({ width: 7 * String(s).length }),
    getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(4 * w * h) }),
  };
  return new Proxy(t, { get: (o, k) => (k in o ? o[k] : () => ({ addColorStop() {} })), set: () => true });
}

export function bootApp({ stored = null } = {}) {
  const { gl } = fakeGL({ getExtension: () => null, isContextLost: () => false });
  const env = loadScripts([], { globals: { __gl: gl } });
  const doc = env.ctx.document;
  const make = doc.createElement;
  doc.createElement = (tag) => {
    const el = make(tag);
    el.getContext = () => fake2D();
    return el;
  };
  for (const name of BEFORE) {
    const file = path.join(PUBLIC, name);
    vm.runInContext(readFileSync(file, 'utf8'), env.ctx, { filename: file });
  }
  const byId = doc.getElementById;
  doc.getElementById = (id) => {
    const el = byId(id);
    el.focus = el.focus || (() => {});
    el.blur = el.blur || (() => {});
    return el;
  };
  // Any selector finds one element of its own, so "#topRight .coins" is an element too.
  doc.querySelector = (sel) => doc.getElementById(sel.replace(/^#/, ''));
  if (stored !== null) env.ctx.localStorage.setItem('darvo_save_v1', stored);
  env.run(`Renderer = class {
    constructor(canvas) {
      this.gl = __gl; this.canvas = canvas; this.quality = 'alto'; this.lights = [];
      this.keyCol = [1, 1, 1]; this.sky = [0, 0, 0]; this.ground = [0, 0, 0]; this.fog = [0, 0, 0];
      this.exposure = 1; this.vp = Mat.ident();
    }
    setQuality(q) { this.quality = q; }
    add() {} addTex() {} addGlow() {} render() {}
    project() { return { x: 10, y: 10, d: 5 }; }
  };`);
  const file = path.join(PUBLIC, 'app.js');
  vm.runInContext(readFileSync(file, 'utf8'), env.ctx, { filename: file });
  const sent = [];
  env.ctx.__sent = sent;
  env.run('ws = { readyState: 1, send: (t) => __sent.push(JSON.parse(t)), close() {} };');
  return { ...env, sent };
}
