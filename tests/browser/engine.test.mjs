// The renderer in a real browser (software WebGL2), read back through pixels: key light
// and shadows, point-light falloff, fog, bloom, projection, screens and signs, the
// dance floor, and the Portuguese error without WebGL2.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../lib/server.mjs';
import { launchBrowser, openPage } from './lib/browser.mjs';

const FIXTURE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), 'fixtures/engine');
const VIEW = { width: 320, height: 200 };

let srv, browser;
before(async () => {
  srv = await startServer({ site: FIXTURE });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

// Runs fn(args) in a fresh engine page and returns its result; fails on any console
// error or failed request.
async function inPage(fn, args, opts = {}) {
  const pg = await openPage(browser, srv.url + '/', { viewport: VIEW, ...opts });
  try {
    const out = await pg.page.evaluate(fn, args);
    assert.deepEqual(pg.problems(), [], 'console errors or failed requests');
    return out;
  } finally {
    await pg.close();
  }
}

describe('lighting', () => {
  test('the key light: lit faces beat faces turned away, shadows only where a shadow map exists', async () => {
    const cases = [
      { quality: 'alto', cast: true, shadowed: true },
      { quality: 'medio', cast: true, shadowed: true },
      { quality: 'alto', cast: false, shadowed: false },
      { quality: 'baixo', cast: true, shadowed: false },
    ];
    for (const c of cases) {
      const r = await inPage(({ quality, cast }) => {
        const R = H.make(quality);
        const floor = new Geo().plane(-12, -12, 12, 12, 0, '#9a9a9a', { rough: 0.9 }).build(R.gl);
        const pillar = new Geo().rbox(0, 1.5, 0, 0.6, 3, 0.6, 0.02, '#9a9a9a', { rough: 0.9 }).build(R.gl);
        R.bloomK = 0;
        R.add(floor, null, { cast: false });
        R.add(pillar, null, { cast });
        R.render([-5, 5, 3], [0, 1, 0], 0.95, 0);
        const px = H.grab(R);
        const at = (p) => {
          const s = R.project(p);
          return px.lum(s.x, s.y);
        };
        // The shadow of the pillar's axis at 2 m falls 2.2 m along the key direction.
        const k = R.keyDir, t = 2 / -k[1];
        return {
          top: at([0, 3, 0]),
          away: at([-0.3, 1.5, 0]),
          shadow: at([k[0] * t, 0, k[2] * t]),
          open: at([-1.63, 0, 0.61]),
          hasMap: !!R.shadow,
        };
      }, c);
      const what = JSON.stringify({ ...c, ...r });
      assert.ok(r.top > 2 * r.away, `lit top against the face turned away: ${what}`);
      assert.equal(r.hasMap, c.quality !== 'baixo', what);
      if (c.shadowed) assert.ok(r.shadow < 0.6 * r.open, `floor in the shadow: ${what}`);
      else assert.ok(r.shadow > 0.85 * r.open, `no shadow expected: ${what}`);
    }
  });

  test('a point light falls off with distance, stops at its radius, and only the first 8 count', async () => {
    const r = await inPage(() => {
      const R = H.make('baixo');
      const floor = new Geo().plane(-20, -20, 20, 20, 0, '#ffffff', { rough: 1 }).build(R.gl);
      R.keyCol = [0, 0, 0];
      R.sky = [0, 0, 0];
      R.ground = [0, 0, 0];
      R.fog = [0, 0, 0];
      R.fogR = [100, 140];
      R.bloomK = 0;
      const shot = (lights, points) => {
        R.lights = lights;
        R.add(floor);
        R.render([0, 12, 0.001], [0, 0, 0], 0.95, 0);
        const px = H.grab(R);
        return points.map((p) => {
          const s = R.project(p);
          return px.lum(s.x, s.y);
        });
      };
      const fall = shot([{ x: 0, y: 0.5, z: 0, r: 5, c: [6, 6, 6] }], [0.3, 1, 2, 3, 4, 5.5].map((x) => [x, 0, 0]));
      // Eight dim lights far away, then a bright one at a spot: the ninth is ignored.
      const far = Array.from({ length: 8 }, (_, i) => ({ x: -15, y: 1, z: -15 + i, r: 1, c: [1, 1, 1] }));
      const spot = { x: 5, y: 0.5, z: 5, r: 3, c: [6, 6, 6] };
      const [ninth] = shot([...far, spot], [[5, 0, 5]]);
      const [eighth] = shot([...far.slice(1), spot], [[5, 0, 5]]);
      return { fall, ninth, eighth };
    });
    const f = r.fall;
    for (let i = 1; i < f.length - 1; i++) assert.ok(f[i] < f[i - 1], `falls off with distance: ${f}`);
    assert.ok(f[0] > 60, `bright under the light: ${f}`);
    assert.ok(f.at(-1) <= 2, `nothing beyond the radius: ${f}`);
    assert.ok(r.ninth <= 2 && r.eighth > 60, `ninth light ignored: ${JSON.stringify(r)}`);
  });

  test('fog fades surfaces into the fog colour towards its far distance', async () => {
    const r = await inPage(() => {
      const R = H.make('baixo');
      R.fog = [0.25, 0.02, 0.2];
      R.fogR = [6, 30];
      R.sky = [1, 1, 1];
      R.ground = [1, 1, 1];
      R.keyCol = [0, 0, 0];
      R.bloomK = 0;
      const g = new Geo();
      const dist = [3, 12, 20, 40];
      dist.forEach((d, i) => {
        const x = (i - 1.5) * d * 0.3;
        g.rbox(x, 0, -d, d * 0.22, d * 0.22, 0.1, 0.01, '#00ff00', { rough: 1 });
      });
      const walls = g.build(R.gl);
      // The same pixels with and without the walls: the far wall must match the empty view.
      const shot = (mesh) => {
        if (mesh) R.add(mesh);
        R.render([0, 0, 0], [0, 0, -1], 0.95, 0);
        const px = H.grab(R);
        return dist.map((d, i) => {
          const s = R.project([(i - 1.5) * d * 0.3, 0, -d + 0.05]);
          return px.at(s.x, s.y);
        });
      };
      return { walls: shot(walls), bg: shot(null)[3] };
    });
    const fogShare = r.walls.map(([red, green]) => red / (red + green + 1));
    for (let i = 1; i < fogShare.length; i++) assert.ok(fogShare[i] > fogShare[i - 1] + 0.05, `fog grows: ${JSON.stringify(r)}`);
    assert.ok(fogShare[0] < 0.15, `near wall keeps its colour: ${JSON.stringify(r)}`);
    const far = r.walls.at(-1);
    for (let k = 0; k < 3; k++) assert.ok(Math.abs(far[k] - r.bg[k]) <= 2, `far wall is the fog colour: ${JSON.stringify(r)}`);
  });
});

describe('bloom', () => {
  // An emissive strip across a black room: bloom brightens pixels beyond its edge.
  const strip = async (opts) =>
    inPage(() => {
      const R = H.make('alto');
      const g = new Geo().rbox(0, 0, -4, 8, 0.12, 0.1, 0.01, '#ffffff', { e: 4 });
      const mesh = g.build(R.gl);
      R.keyCol = [0, 0, 0];
      R.sky = [0, 0, 0];
      R.ground = [0, 0, 0];
      R.fog = [0, 0, 0];
      const shot = (k) => {
        R.bloomK = k;
        R.add(mesh);
        R.render([0, 0, 0], [0, 0, -4], 0.95, 0);
        const px = H.grab(R);
        const top = R.project([0, 0.06, -3.95]);
        return [0, 4, 8, 14].map((dy) => px.lum(top.x, top.y - 1 - dy));
      };
      return { hdr: R.hdr, off: shot(0), on: shot(0.3) };
    }, null, opts);

  const ldr = () => {
    const get = WebGL2RenderingContext.prototype.getExtension;
    WebGL2RenderingContext.prototype.getExtension = function (name) {
      return name === 'EXT_color_buffer_float' ? null : get.call(this, name);
    };
  };

  for (const [name, init, hdr] of [['half-float targets', undefined, true], ['8-bit fallback', ldr, false]]) {
    test(`an emissive strip spreads light beyond its edge (${name})`, async () => {
      const r = await strip({ init });
      assert.equal(r.hdr, hdr);
      for (let i = 1; i < 4; i++) {
        assert.ok(r.on[i] > r.off[i] + 3, `bloom at ${[0, 4, 8, 14][i]} px: ${JSON.stringify(r)}`);
      }
      assert.ok(r.on[1] > r.on[3], `bloom fades away from the strip: ${JSON.stringify(r)}`);
      assert.ok(r.off[3] <= 2, `dark without bloom: ${JSON.stringify(r)}`);
    });
  }
});

test('project maps world points to CSS pixels whatever the quality and pixel ratio', async () => {
  for (const c of [{ q: 'alto', dpr: 1 }, { q: 'baixo', dpr: 1 }, { q: 'medio', dpr: 2 }]) {
    const r = await inPage((q) => {
      const R = H.make(q);
      const P = [0.8, 0.5, -1.2];
      const dot = new Geo().sphere(P[0], P[1], P[2], 0.05, '#ffffff', { e: 4 }).build(R.gl);
      R.keyCol = [0, 0, 0];
      R.sky = [0, 0, 0];
      R.ground = [0, 0, 0];
      R.fog = [0, 0, 0];
      R.bloomK = 0;
      R.add(dot);
      R.render([0, 1, 3], [0, 0.5, 0], 0.9, 0);
      const px = H.grab(R);
      let sx = 0, sy = 0, n = 0;
      for (let y = 0; y < R.canvas.clientHeight; y++) {
        for (let x = 0; x < R.canvas.clientWidth; x++) {
          if (px.lum(x + 0.5, y + 0.5) > 128) { sx += x + 0.5; sy += y + 0.5; n++; }
        }
      }
      return {
        seen: n ? [sx / n, sy / n] : null,
        p: R.project(P),
        behind: R.project([0, 1, 5]),
        backing: [R.canvas.width, R.canvas.height],
      };
    }, c.q, { deviceScaleFactor: c.dpr });
    const what = JSON.stringify({ ...c, ...r });
    assert.ok(r.seen, `marker drawn: ${what}`);
    assert.ok(Math.abs(r.p.x - r.seen[0]) < 1.5 && Math.abs(r.p.y - r.seen[1]) < 1.5, what);
    const view = [0, -0.5, -3].map((v) => v / Math.hypot(0.5, 3));
    const depth = 0.8 * view[0] - 0.5 * view[1] - 4.2 * view[2];
    assert.ok(Math.abs(r.p.d - depth) < 1e-3, `d is the view depth: ${what}`);
    assert.equal(r.behind, null);
    assert.deepEqual(r.backing, [VIEW.width * c.dpr, VIEW.height * c.dpr]);
  }
});

test('screens and signs: letterbox bars, a blended sign does not hide what comes after it', async () => {
  const r = await inPage(() => {
    const R = H.make('baixo');
    const gl = R.gl;
    R.bloomK = 0;
    R.fog = [0, 0, 0];
    const solid = (col, a) => canvasTex(gl, 8, 8, (c, w, h) => {
      c.fillStyle = col;
      c.globalAlpha = a;
      c.fillRect(0, 0, w, h);
    });
    const red = solid('#ff0000', 1), clear = solid('#ffffff', 0.02), green = solid('#00ff00', 1);
    const quad = new TexQuad(gl, 2, 2);
    // Left: a picture half as wide as the screen, with black bars at the sides.
    R.addTex(quad, red, Mat.T(-1.2, 0, 0), { fit: [2, 1] });
    // Right: an almost transparent sign in front, drawn first, then a green one behind it.
    R.addTex(quad, clear, Mat.T(1.2, 0, 1), { blend: true });
    R.addTex(quad, green, Mat.T(1.2, 0, 0));
    R.render([0, 0, 5], [0, 0, 0], 0.9, 0);
    const px = H.grab(R);
    const at = (p) => { const s = R.project(p); return px.at(s.x, s.y); };
    const video = document.createElement('video');
    const t = new Tex(gl);
    return {
      centre: at([-1.2, 0, 0]),
      bar: at([-1.2 - 0.85, 0, 0]),
      behindBlend: at([1.2, 0, 0]),
      videoUpdate: t.update(video),
      size: [t.w, t.h],
      err: gl.getError(),
    };
  });
  const what = JSON.stringify(r);
  assert.ok(r.centre[0] > 150 && r.centre[1] < 40, `picture: ${what}`);
  assert.ok(r.bar.every((v) => v <= 3), `letterbox bar is black: ${what}`);
  assert.ok(r.behindBlend[1] > 150, `the later sign shows through the blended one: ${what}`);
  assert.equal(r.videoUpdate, false, 'a video without a frame is refused');
  assert.deepEqual(r.size, [1, 1]);
  assert.equal(r.err, 0);
});

test('the dance floor holds still within a beat and changes tiles on the next', async () => {
  const r = await inPage(() => {
    const R = H.make('baixo');
    const floor = new Geo().plane(-3, -3, 3, 3, 0, '#111111', { pat: PAT.dance }).build(R.gl);
    R.bloomK = 0;
    const tiles = (beat, time) => {
      R.beat = beat;
      R.add(floor);
      R.render([0, 6, 0.001], [0, 0, 0], 0.95, time);
      const px = H.grab(R);
      const out = [];
      for (let i = -3; i < 3; i++) {
        for (let j = -3; j < 3; j++) {
          const s = R.project([(i + 0.5) * 0.775, 0, (j + 0.5) * 0.775]);
          out.push(px.lum(s.x, s.y));
        }
      }
      return out;
    };
    // Beat unset: 124 beats per minute of time, so 60/124 s later is the next beat.
    const t = (20.02 * 60) / 124;
    const t0 = tiles(undefined, t), t1 = tiles(undefined, t + 60 / 124);
    return { a: tiles(7.02, 1), b: tiles(7.02, 30), c: tiles(8.02, 1), t0, t1 };
  });
  const lit = (arr) => arr.map((v) => v > 0.5 * Math.max(...arr));
  const changed = (x, y) => x.filter((v, i) => v !== y[i]).length;
  assert.ok(r.a.every((v, i) => Math.abs(v - r.b[i]) <= 2), `same beat, same picture: ${JSON.stringify(r)}`);
  assert.ok(lit(r.a).some(Boolean) && !lit(r.a).every(Boolean), 'some tiles lit, some dark');
  assert.ok(changed(lit(r.a), lit(r.c)) >= 6, `next beat lights other tiles: ${JSON.stringify(r)}`);
  assert.ok(changed(lit(r.t0), lit(r.t1)) >= 6, `time drives the beat when unset: ${JSON.stringify(r)}`);
});

test('without WebGL2 the renderer throws the Portuguese message', async () => {
  const r = await inPage(
    () => {
      try {
        new Renderer(document.getElementById('gl'));
        return 'no error';
      } catch (e) {
        return e.message;
      }
    },
    null,
    {
      init: () => {
        const get = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (kind, o) {
          return kind === 'webgl2' ? null : get.call(this, kind, o);
        };
      },
    },
  );
  assert.equal(r, 'Seu computador não suporta WebGL2.');
});

test('shader failures throw the log with the start of the source', async () => {
  const pg = await openPage(browser, srv.url + '/', {
    viewport: VIEW,
    init: () => {
      const src = WebGL2RenderingContext.prototype.shaderSource;
      WebGL2RenderingContext.prototype.shaderSource = function (s, text) {
        if (window.breakShader && text.includes('uBloomK')) {
          text = text.replace('void main() {', 'void main() { undefinedThing();');
          window.broken = text;
        }
        return src.call(this, s, text);
      };
      const param = WebGL2RenderingContext.prototype.getProgramParameter;
      WebGL2RenderingContext.prototype.getProgramParameter = function (p, what) {
        return window.breakLink && what === this.LINK_STATUS ? false : param.call(this, p, what);
      };
      const log = WebGL2RenderingContext.prototype.getProgramInfoLog;
      WebGL2RenderingContext.prototype.getProgramInfoLog = function (p) {
        return window.breakLink ? 'link failed here' : log.call(this, p);
      };
    },
  });
  try {
    const r = await pg.page.evaluate(() => {
      const tryMake = () => {
        try {
          new Renderer(document.getElementById('gl'));
          return null;
        } catch (e) {
          return e.message;
        }
      };
      window.breakShader = true;
      const compile = tryMake();
      window.breakShader = false;
      window.breakLink = true;
      const link = tryMake();
      window.breakLink = false;
      return { compile, link, fine: tryMake(), head: window.broken.slice(0, 80) };
    });
    assert.ok(r.compile.endsWith('\n' + r.head), `ends with the first 80 characters of the source: ${r.compile}`);
    assert.match(r.compile.slice(0, -r.head.length - 1), /undefinedThing/, 'the compiler log comes first');
    assert.equal(r.link, 'link failed here');
    assert.equal(r.fine, null);
    // The failed compile is also logged with line numbers for the developer.
    assert.ok(pg.errors.some((e) => /shader compile failed/.test(e) && /undefinedThing/.test(e) && /\n +1 {2}#version 300 es\n +2 {2}precision/.test(e)), pg.errors.join('\n'));
  } finally {
    await pg.close();
  }
});
