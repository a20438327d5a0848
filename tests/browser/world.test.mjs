// The venue in a real browser: builds the world on software WebGL2 at quality "alto",
// renders fixed viewpoints of every room, saves them under tests/browser/out/ and checks
// that every screen and ad board in view shows its picture (nothing covers it).
// WORLD_SITE=/folder serves another site folder over the embedded client (for trying
// uncommitted scripts through symbolic links).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../lib/server.mjs';
import { launchBrowser, openPage, screenshot } from './lib/browser.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SITE = process.env.WORLD_SITE || path.join(HERE, 'fixtures', 'world');

// name, eye, target, [x, z] of the person (zone mood), screens and boards that must show.
const VIEWS = [
  ['cinema', [0, 3.0, 3.3], [0, 2.6, -11], [0, 1.8], ['telao'], []],
  ['cinema-west', [-4, 2.6, -3], [-14, 2.4, -3], [-4, -3], [], ['cine1', 'cine2']],
  ['cinema-east', [4, 2.6, -5.5], [14, 2.2, -5.5], [4, -5.5], [], ['cine3', 'cine4', 'entrada']],
  ['lounge-bar', [5.5, 2.4, 5.2], [-10, 1.3, 11.6], [2, 7], [], ['lounge2']],
  ['lounge-east', [2, 2.4, 9], [13, 1.8, 5], [2, 9], [], ['lounge1']],
  ['lounge-south', [0, 2.3, 4.6], [0, 2.6, 14], [0, 6], [], []],
  ['vip-tvs', [21, 2.3, 10], [20.5, 1.2, 0.5], [21, 9], ['tv1', 'tv2', 'tv3'], []],
  ['vip-arcade', [16.8, 2.4, 11.8], [25.5, 1.2, 6], [17, 11], ['arc1', 'arc2', 'arc3'], []],
  ['vip-south', [21, 2.3, 4.2], [20.5, 1.3, 13.5], [21, 5], ['tv4', 'tv5'], ['vip']],
  ['shop', [-15.4, 3.2, 12.6], [-26, 0.8, 5.5], [-16, 12], [], []],
  ['shop-kiosk', [-24, 2.2, 7.5], [-15.5, 1.3, 7], [-24, 7.5], [], ['loja']],
  ['club', [15.2, 3.3, -0.9], [22, 1.2, -7], [16, -2], ['dj'], []],
];

let server, browser, tab, info;

before(async () => {
  server = await startServer({ site: SITE });
  browser = await launchBrowser();
  tab = await openPage(browser, `${server.url}/`, { viewport: { width: 960, height: 600 } });
  info = await tab.page.evaluate(() => V.init('alto'));
});

after(async () => {
  await tab?.close();
  await browser?.close();
  await server?.stop();
});

test('the world builds in the page without errors and leaves the emission rule off', () => {
  assert.deepEqual(tab.problems(), []);
  assert.equal(info.ekf, null);
  assert.ok(info.mesh.tris > 10000 && info.ceil.tris > 1000, JSON.stringify(info));
  console.log(`# buildWorld ${info.ms.toFixed(0)} ms in the page; mesh ${info.mesh.tris} triangles, ceilMesh ${info.ceil.tris}`);
});

// Green-dominant for the screen test picture, magenta-dominant for the board picture.
const isScreen = ([r, g, b]) => g > 60 && g > 1.5 * r && g > 1.3 * b;
const isBoard = ([r, g, b]) => r > 60 && b > 40 && r > 1.5 * g;

for (const [name, eye, target, where, scr, boards] of VIEWS) {
  test(`view ${name}`, async () => {
    const v = await tab.page.evaluate(([e, t, w]) => V.view(e, t, w), [eye, target, where]);
    await screenshot(tab.page, `world-${name}`);
    assert.ok(v.spread > 8, `${name}: the picture is nearly uniform (mean ${v.mean}, spread ${v.spread})`);
    for (const id of scr) {
      const p = v.screens[id];
      assert.ok(p, `${name}: screen ${id} is off the picture`);
      assert.ok(isScreen(p.rgb), `${name}: screen ${id} is covered, seen ${p.rgb} at ${p.x | 0},${p.y | 0}`);
    }
    for (const id of boards) {
      const p = v.boards[id];
      assert.ok(p, `${name}: board ${id} is off the picture`);
      assert.ok(isBoard(p.rgb), `${name}: board ${id} is covered, seen ${p.rgb} at ${p.x | 0},${p.y | 0}`);
    }
    assert.deepEqual(tab.problems(), []);
  });
}
