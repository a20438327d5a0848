// Avatars in a real browser: line-ups covering every catalogue item (outfits, hair with
// and without hats, hats, face items, back items, pets) and every pose (standing,
// walking, running, seated, at a station with the pad, jumping, each emote, the DJ),
// drawn on software WebGL2. Each picture is saved under tests/browser/out/ to be looked
// at, and each avatar must change the picture where its body and head should be.
// AVATARS_SITE=/folder serves another site folder over the embedded client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../lib/server.mjs';
import { launchBrowser, openPage, screenshot } from './lib/browser.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SITE = process.env.AVATARS_SITE || path.join(HERE, 'fixtures', 'avatars');
// Sum of the channel differences, against the same view without avatars, that counts as drawn.
const DRAWN = 40;

let server, browser, tab, info;

before(async () => {
  server = await startServer({ site: SITE });
  browser = await launchBrowser();
  tab = await openPage(browser, `${server.url}/`, { viewport: { width: 1100, height: 600 } });
  info = await tab.page.evaluate(() => L.init());
});

after(async () => {
  await tab?.close();
  await browser?.close();
  await server?.stop();
});

test('the line-ups cover every catalogue item and pose', async () => {
  assert.deepEqual(tab.problems(), []);
  console.log(`# one avatar built in ${info.buildMs.toFixed(0)} ms in the page (first build)`);
  const labels = await tab.page.evaluate(() => {
    const shots = L.shots();
    return Object.values(shots).flatMap((s) => s.people.map((p) => Object.values(p.look).join(' ')));
  });
  const ids = await tab.page.evaluate(() => CATALOG.filter((i) => i.d).map((i) => i.id));
  for (const id of ids) assert.ok(labels.some((l) => l.split(' ').includes(id)), `${id} is in a line-up`);
});

test('every avatar of every line-up is drawn where it stands', async () => {
  for (const name of info.names) {
    const seen = await tab.page.evaluate((n) => L.show(n), name);
    await screenshot(tab.page, `avatars-${name}`);
    for (const { label, diff } of seen) {
      assert.ok(diff[0] > DRAWN, `${name}: the body of ${label} does not show (${diff[0]})`);
      assert.ok(diff[1] > DRAWN, `${name}: the head of ${label} does not show (${diff[1]})`);
    }
  }
  assert.deepEqual(tab.problems(), []);
});
