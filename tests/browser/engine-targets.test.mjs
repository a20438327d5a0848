// Render targets of the renderer in a real browser: the three quality presets, rebuilds,
// the 8-bit fallback without float colour buffers, MSAA the device refuses, a canvas of
// zero size, and screenshots of a small venue at each quality (tests/browser/out/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../lib/server.mjs';
import { launchBrowser, openPage, screenshot } from './lib/browser.mjs';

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

// Renders a lit box at each quality and reports the targets it built. Runs in the page.
function describeTargets(qualities) {
  const R = H.make();
  const gl = R.gl;
  const box = new Geo().rbox(0, 0.5, 0, 1, 1, 1, 0.1, '#8899aa', {}).build(gl);
  const info = (q) => {
    if (q) R.setQuality(q);
    R.add(box);
    R.render([2, 2, 4], [0, 0.5, 0], 0.95, 0);
    const px = H.grab(R);
    const rt = R.rt;
    // Queries bind objects behind the renderer's back: restore what its state cache expects.
    gl.bindFramebuffer(gl.FRAMEBUFFER, rt.sceneFb);
    const bits = gl.getFramebufferAttachmentParameter(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.FRAMEBUFFER_ATTACHMENT_RED_SIZE);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    let msaa = null;
    if (rt.msaa) {
      gl.bindRenderbuffer(gl.RENDERBUFFER, rt.msaa.color);
      msaa = {
        samples: gl.getRenderbufferParameter(gl.RENDERBUFFER, gl.RENDERBUFFER_SAMPLES),
        rgba8: gl.getRenderbufferParameter(gl.RENDERBUFFER, gl.RENDERBUFFER_INTERNAL_FORMAT) === gl.RGBA8,
      };
      gl.bindRenderbuffer(gl.RENDERBUFFER, R.st.rbuf);
    }
    return {
      quality: R.quality,
      size: [rt.w, rt.h],
      bloom: rt.bloom.map((b) => [b.w, b.h]),
      shadow: R.shadow ? R.shadow.size : 0,
      bits,
      msaa,
      boxLum: px.lum(160, 110),
      err: gl.getError(),
      tex: rt.sceneTex,
    };
  };
  const out = {};
  for (const q of qualities) out[q] = info(q);
  // Same size, same quality: the targets are kept; a quality switch rebuilds them.
  const again = info(null);
  out.kept = again.tex === out[qualities.at(-1)].tex;
  info('medio');
  out.rebuilt = info(qualities.at(-1)).tex !== again.tex;
  out.maxSamples = gl.getParameter(gl.MAX_SAMPLES);
  out.hdr = R.hdr;
  for (const k of Object.keys(out)) if (out[k] && out[k].tex) delete out[k].tex;
  return out;
}

const PRESETS = {
  alto: { size: [320, 200], bloom: [[160, 100], [80, 50], [40, 25], [20, 12], [10, 6]], shadow: 2048 },
  medio: { size: [272, 170], bloom: [[136, 85], [68, 42], [34, 21], [17, 10]], shadow: 1024 },
  baixo: { size: [208, 130], bloom: [[104, 65], [52, 32], [26, 16]], shadow: 0 },
};

const noFloatTargets = () => {
  const get = WebGL2RenderingContext.prototype.getExtension;
  WebGL2RenderingContext.prototype.getExtension = function (name) {
    return name === 'EXT_color_buffer_float' ? null : get.call(this, name);
  };
};

for (const [name, init, bits] of [['half-float', undefined, 16], ['8-bit fallback', noFloatTargets, 8]]) {
  test(`each quality preset builds its targets (${name})`, async () => {
    const r = await inPage(describeTargets, ['alto', 'medio', 'baixo'], { init });
    assert.equal(r.hdr, bits === 16);
    for (const [q, want] of Object.entries(PRESETS)) {
      const got = r[q];
      const what = JSON.stringify(got);
      assert.equal(got.quality, q);
      assert.deepEqual(got.size, want.size, `${q} scene size`);
      assert.deepEqual(got.bloom, want.bloom, `${q} bloom chain`);
      assert.equal(got.shadow, want.shadow, `${q} shadow map`);
      assert.equal(got.bits, bits, `${q} colour format: ${what}`);
      assert.equal(got.err, 0, `${q} GL error: ${what}`);
      assert.ok(got.boxLum > 30, `${q} draws the box: ${what}`);
      if (q === 'alto' && r.maxSamples > 1) {
        assert.deepEqual(got.msaa, { samples: Math.min(4, r.maxSamples), rgba8: bits === 8 }, `${q} MSAA: ${what}`);
      } else if (q !== 'alto') {
        assert.equal(got.msaa, null, `${q} has no MSAA`);
      }
    }
    assert.ok(r.kept, 'targets are kept while nothing changes');
    assert.ok(r.rebuilt, 'a quality switch rebuilds the targets at the same canvas size');
  });
}

test('unknown quality names fall back to the default preset', async () => {
  const r = await inPage(describeTargets, ['ultra']);
  assert.equal(r.ultra.quality, 'alto');
  assert.deepEqual(r.ultra.size, PRESETS.alto.size);
});

test('MSAA the device refuses is dropped without a word', async () => {
  const r = await inPage(describeTargets, ['alto'], {
    init: () => {
      WebGL2RenderingContext.prototype.renderbufferStorageMultisample = function () {
        throw new Error('no multisampling here');
      };
    },
  });
  assert.equal(r.alto.msaa, null);
  assert.equal(r.alto.err, 0);
  assert.ok(r.alto.boxLum > 30, JSON.stringify(r.alto));
});

test('a canvas of zero size still gets 2 × 2 targets and nothing throws', async () => {
  const r = await inPage(() => {
    const canvas = document.getElementById('gl');
    canvas.style.width = '0px';
    canvas.style.height = '0px';
    const R = H.make('alto');
    R.add(new Geo().sphere(0, 0, 0, 1, '#fff').build(R.gl));
    R.render([0, 0, 3], [0, 0, 0]);
    return { size: [R.rt.w, R.rt.h], backing: [canvas.width, canvas.height], bloom: R.rt.bloom.length, p: R.project([0, 0, 0]) };
  });
  assert.deepEqual(r.size, [2, 2]);
  assert.deepEqual(r.backing, [0, 0]);
  assert.equal(r.bloom, 5);
  assert.deepEqual(r.p, { x: 0, y: 0, d: 3 });
});

test('venue screenshots at each quality', async () => {
  for (const q of ['alto', 'medio', 'baixo']) {
    const pg = await openPage(browser, srv.url + '/', { viewport: { width: 960, height: 540 } });
    try {
      const stats = await pg.page.evaluate(
        (q) =>
          new Promise((resolve) => {
            const R = H.make(q);
            const draw = H.venue(R);
            requestAnimationFrame(() => {
              draw(1.3);
              R.render([3, 3.2, 9], [0, 1.2, -2], 0.95, 1.3);
              const px = H.grab(R);
              // Spread of brightness and number of distinct colours: a flat or empty frame has neither.
              let s = 0, s2 = 0, n = 0;
              const colours = new Set();
              for (let i = 0; i < px.d.length; i += 4 * 7) {
                const l = 0.299 * px.d[i] + 0.587 * px.d[i + 1] + 0.114 * px.d[i + 2];
                s += l; s2 += l * l; n++;
                colours.add((px.d[i] >> 3) * 1024 + (px.d[i + 1] >> 3) * 32 + (px.d[i + 2] >> 3));
              }
              requestAnimationFrame(() => resolve({ mean: s / n, sd: Math.sqrt(s2 / n - (s / n) ** 2), colours: colours.size }));
            });
          }),
        q,
      );
      await screenshot(pg.page, `engine-venue-${q}`);
      assert.deepEqual(pg.problems(), []);
      assert.ok(stats.mean > 20 && stats.mean < 200, `${q}: ${JSON.stringify(stats)}`);
      assert.ok(stats.sd > 20 && stats.colours > 300, `${q}: ${JSON.stringify(stats)}`);
    } finally {
      await pg.close();
    }
  }
});

test('face pattern screenshot: open, blinking, talking and robot faces', async () => {
  const pg = await openPage(browser, srv.url + '/', { viewport: { width: 800, height: 300 } });
  try {
    const eyes = await pg.page.evaluate(
      () =>
        new Promise((resolve) => {
          const R = H.make('alto');
          const head = new Geo().ellip(0, 0, 0, 0.27, 0.255, 0.26, '#e0ac69', { pat: PAT.face, rough: 0.5 }).build(R.gl);
          R.keyDir = norm([0.2, -0.6, -1]);
          R.lights = [{ x: 0, y: 1, z: 2, r: 6, c: [1.5, 1.4, 1.3] }];
          const faces = [[1, 0, 0, 0], [0.06, 0, 0, 0], [1, 0.8, 1, 0], [1, 0.3, 0, 1]];
          requestAnimationFrame(() => {
            faces.forEach((f, i) => R.add(head, Mat.T((i - 1.5) * 0.75, 0, 0), { face: f, eye: rgb('#5b3a1e') }));
            R.render([0, 0.05, 1.6], [0, 0.02, 0], 0.7, 0);
            const px = H.grab(R);
            // Darkness of the left eye: open eyes are dark ovals, closed ones thin lines.
            const dark = (i) => {
              let n = 0;
              for (let dy = -8; dy <= 8; dy++) {
                for (let dx = -5; dx <= 5; dx++) {
                  const e = R.project([(i - 1.5) * 0.75 - 0.103, 0.02, 0.24]);
                  if (px.lum(e.x + dx, e.y + dy) < 60) n++;
                }
              }
              return n;
            };
            requestAnimationFrame(() => resolve([dark(0), dark(1)]));
          });
        }),
    );
    await screenshot(pg.page, 'engine-faces');
    assert.deepEqual(pg.problems(), []);
    assert.ok(eyes[0] > 2 * eyes[1], `open eyes are larger than blinking ones: ${eyes}`);
  } finally {
    await pg.close();
  }
});
