// Frame benchmark: the embedded client's engine.js renders a venue-sized scene with 24
// people in headless Chromium (software WebGL2). Reports GL draw calls per frame and
// JavaScript milliseconds per frame around the frame's draw-list filling and `render`
// (GPU time excluded). Goal: at most 100 draw calls and 8 ms per frame.
//
//   node bench/frame/run.mjs [--frames 40] [--parts 1|6] [--quality alto|medio|baixo] [--size 960x540]
//
// Software WebGL takes seconds per frame here, so a run lasts a few minutes.
//
// --parts 6 draws each person as six meshes (two legs, torso, two arms, head) instead of one.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startServer } from '../../tests/lib/server.mjs';
import { launchBrowser, openPage } from '../../tests/browser/lib/browser.mjs';

const { values: opt } = parseArgs({
  options: {
    frames: { type: 'string', default: '40' },
    parts: { type: 'string', default: '1' },
    quality: { type: 'string', default: 'alto' },
    size: { type: 'string', default: '960x540' },
  },
});
const [width, height] = opt.size.split('x').map(Number);
const site = path.dirname(fileURLToPath(import.meta.url));

const srv = await startServer({ site });
const browser = await launchBrowser();
try {
  const pg = await openPage(browser, srv.url + '/', { viewport: { width, height } });
  const r = await pg.page.evaluate(([f, p, q]) => BENCH.run(f, p, q), [Number(opt.frames), Number(opt.parts), opt.quality]);
  if (pg.problems().length) console.error('page problems:', pg.problems());
  const ms = (s) => `mean ${s.mean.toFixed(2)}  median ${s.median.toFixed(2)}  p95 ${s.p95.toFixed(2)}  max ${s.max.toFixed(2)}`;
  console.log(`quality ${opt.quality}, ${width}x${height} (scene ${r.size.join('x')}, ${r.hdr ? 'half-float' : '8-bit'}), ${r.frames} frames, ${opt.parts} mesh(es) per person`);
  console.log(`scene: world ${r.worldVertices} + ${r.ceilVertices} vertices, ${r.worldTriangles} triangles; ${r.avatarVertices} vertices per person`);
  console.log(`draw calls per frame: ${r.drawCalls.median} (max ${r.drawCalls.max}); other GL calls per frame: ${r.otherGlCalls.median}`);
  console.log(`JS ms per frame (fill + render): ${ms(r.frameJs)}`);
  console.log(`JS ms in render alone:          ${ms(r.render)}`);
  await pg.close();
} finally {
  await browser.close();
  await srv.stop();
}
