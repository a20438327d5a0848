// The skin shop in real browsers against the real executable: walking up to a pedestal
// tries the item on, E buys it, the other person sees the new look and the purchase
// line, and the balance, the owned list and the look survive a reload. SHOP_SITE=/folder
// lays another site folder over the embedded client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { launchBrowser, openPage, screenshot } from './lib/browser.mjs';

const VIEW = { width: 800, height: 450 };
const TEST = { timeout: 400000 };
const SLOW = { timeout: 90000 };
// Low quality on the first visit only, so a reload keeps what the page saved.
const LOW = `if (!localStorage.getItem('darvo_save_v1')) localStorage.setItem('darvo_save_v1', JSON.stringify({ gfx: 'baixo' }));`;
let server, browser;

before(async () => {
  server = await startServer(process.env.SHOP_SITE ? { site: process.env.SHOP_SITE } : {});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function enter(tab, name) {
  const { page } = tab;
  await page.goto(`${server.url}/`, { waitUntil: 'domcontentloaded', ...SLOW });
  if (name) await page.fill('#inName', name);
  await page.click('#btnJoin');
  await page.click('#lobbyRooms .lbRoom[data-id="sala-01"]', SLOW);
  await page.waitForFunction(() => window.__darvo.connected, null, SLOW);
  return page.evaluate(() => window.__darvo.myId);
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg, SLOW);

test('a person tries an item on, buys it with E, the other sees it, and it survives a reload', TEST, async () => {
  const A = await openPage(browser, null, { viewport: VIEW, init: LOW });
  const B = await openPage(browser, null, { viewport: VIEW, init: LOW });
  const idA = await enter(A, 'Ana');
  await enter(B, 'Beto');
  await until(B.page, (id) => window.__darvo.others.has(id), idA);

  // The shop seen from its door, with the labels of the nearest displays.
  await A.page.evaluate(() => {
    const d = window.__darvo;
    d.me.x = -16.2; d.me.z = 7; d.setYaw(Math.PI / 2); d.setCam(0.08, 3.5);
  });
  await until(A.page, () => document.querySelector('#whereChip').textContent === 'Sala 01 · 🛍️ Loja de Skins');
  await until(A.page, () => {
    const d = window.__darvo, t = d.cam.target;
    return t && Math.hypot(t[0] - d.me.x, t[2] - d.me.z) < 0.2 &&
      [...document.querySelectorAll('#tags .slabel')].filter((e) => e.style.display !== 'none').length === 4;
  });
  await screenshot(A.page, 'shop-door');
  // Walk up to the moustache's pedestal along the walkway, through the automation handle.
  const goal = await A.page.evaluate(() => {
    const d = window.__darvo, it = d.displays.find((x) => x.item.id === 'f_bigode');
    d.me.x = -16.4; d.me.z = it.z - 1.1;
    const g = { x: it.x, z: it.z - 1.1 };
    const step = () => {
      const dx = g.x - d.me.x, dz = g.z - d.me.z, L = Math.hypot(dx, dz);
      if (L < 0.15) { window.__autoMove = null; return; }
      const s = Math.min(1, L / 0.8);
      window.__autoMove = [(dx / L) * s, (dz / L) * s, false];
      setTimeout(step, 30);
    };
    step();
    return g;
  });
  assert.ok(goal.x < -17);
  await until(A.page, () => window.__darvo.me.parts.look.face === 'f_bigode' && window.__autoMove === null);
  assert.equal(await A.page.evaluate(() => window.__darvo.save.look.face), 'f_nada', 'trying on saves nothing');
  await until(A.page, () => document.querySelector('#prompts').textContent.includes('Comprar Bigodão por 🪙 60'));
  await screenshot(A.page, 'shop-try-on');

  await A.page.keyboard.press('e');
  await until(A.page, () => window.__darvo.save.coins === 240);
  assert.deepEqual(await A.page.evaluate(() => [...window.__darvo.save.owned]), ['f_bigode']);
  assert.equal(await A.page.textContent('#coinsTxt'), '240');
  await until(B.page, (id) => window.__darvo.others.get(id).parts.look.face === 'f_bigode', idA);
  await until(B.page, () => [...document.querySelectorAll('#chatLog > div')].some((e) => e.textContent === 'Ana: comprou 🥸 Bigodão na loja!'));
  await until(A.page, () => document.querySelector('#prompts').textContent.includes('Tirar Bigodão'));

  // A reload keeps the balance, the owned list and the look; the room sees the cap again.
  const idA2 = await enter(A, null);
  const kept = await A.page.evaluate(() => ({ coins: window.__darvo.save.coins, owned: [...window.__darvo.save.owned], face: window.__darvo.save.look.face, name: window.__darvo.me.name }));
  assert.deepEqual(kept, { coins: 240, owned: ['f_bigode'], face: 'f_bigode', name: 'Ana' });
  await until(B.page, (id) => window.__darvo.others.get(id)?.parts.look.face === 'f_bigode', idA2);
  assert.deepEqual(A.problems(), []);
  assert.deepEqual(B.problems(), []);
  await A.close();
  await B.close();
});
