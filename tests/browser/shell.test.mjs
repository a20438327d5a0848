// The page shell in a real browser, served by the real executable: the element
// skeleton and script order, the entry card over the live venue with its orbiting
// camera, no console error and no failed request, a stored quality applied before the
// first frame, the graphics and help panels, and the viewer mode of the HUD.
// SHELL_SITE=/folder lays another site folder over the embedded client (for trying
// uncommitted files through symbolic links without rebuilding).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from '../lib/server.mjs';
import { launchBrowser, openPage, screenshot } from './lib/browser.mjs';

const VIEW = { width: 1000, height: 600 };
let server, browser;

before(async () => {
  server = await startServer(process.env.SHELL_SITE ? { site: process.env.SHELL_SITE } : {});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Opens the page, optionally with a saved record already in local storage, and waits
// until the frame loop has drawn.
async function openShell(saved) {
  const init = saved === undefined ? undefined
    : `localStorage.setItem('darvo_save_v1', ${JSON.stringify(JSON.stringify(saved))});`;
  const tab = await openPage(browser, `${server.url}/`, { viewport: VIEW, init });
  await tab.page.waitForFunction(() => typeof tNow === 'number' && tNow > 0, null, { timeout: 30000 });
  return tab;
}

// Statistics of the next frame the renderer draws, read back right after it: mean
// brightness, spread, and a coarse 8 × 4 grid of brightness.
function nextFrame(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const own = R.render;
    R.render = function (...args) {
      own.apply(this, args);
      R.render = own;
      const gl = this.gl, w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
      const px = new Uint8Array(w * h * 4);
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
      const grid = new Array(32).fill(0), cnt = new Array(32).fill(0);
      let sum = 0, sq = 0, n = 0;
      for (let y = 0; y < h; y += 4) {
        for (let x = 0; x < w; x += 4) {
          const i = (y * w + x) * 4, l = (px[i] + px[i + 1] + px[i + 2]) / 3;
          sum += l; sq += l * l; n++;
          const c = Math.min(7, Math.floor((x / w) * 8)) + 8 * Math.min(3, Math.floor((y / h) * 4));
          grid[c] += l; cnt[c]++;
        }
      }
      const mean = sum / n;
      resolve({ mean, spread: Math.sqrt(sq / n - mean * mean), grid: grid.map((v, i) => v / cnt[i]) });
    };
  }));
}

const visible = (page, sel) => page.isVisible(sel);

test('the page loads from the executable: entry card over the live venue, no error, no failed request', async () => {
  const tab = await openShell();
  const { page } = tab;
  try {
    const layout = await page.evaluate(() => ({
      body: [...document.body.children].filter((e) => e.tagName !== 'SCRIPT').map((e) => e.id),
      hud: [...document.getElementById('hud').children].map((e) => e.id),
      scripts: [...document.scripts].map((s) => s.getAttribute('src')),
      modules: [...document.scripts].filter((s) => s.type && s.type !== 'text/javascript').length,
      ids: ['inName', 'btnJoin', 'loginMsg', 'moreOpts', 'hostBox', 'btnHost', 'inServer', 'btnFriend',
        'lobbyBack', 'lobbySub', 'lobbyTotal', 'lobbyRooms', 'lobbyMsg', 'roomChip', 'countTxt', 'coinsTxt',
        'sideToggle', 'roomList', 'arcScreen', 'chatLog', 'chatIn', 'selfCam', 'btnMic', 'btnCam', 'btnGfx',
        'btnHelp', 'viewerVid', 'viewerBar', 'vBack', 'vTitle', 'vVol', 'vMonitor', 'pickList', 'pickCancel',
        'gaTitle', 'gaIn', 'gaChips', 'gaOk'].filter((id) => !document.getElementById(id)),
      limits: ['inName', 'chatIn', 'gaIn'].map((id) => document.getElementById(id).maxLength),
      vVol: ['min', 'max', 'step'].map((k) => document.getElementById('vVol').getAttribute(k)),
      coins: document.getElementById('coinsTxt').textContent,
      quality: R.quality,
      handle: Object.keys(window.__darvo).sort(),
    }));
    assert.deepEqual(layout.body, ['gl', 'tags', 'media', 'login', 'hud', 'toast', 'fade', 'viewer', 'picker', 'tokenShop', 'gameAsk']);
    assert.deepEqual(layout.hud, ['topLeft', 'topRight', 'whereChip', 'side', 'sideOpen', 'prompts', 'clubBox', 'devPanel',
      'adRent', 'arcadeBox', 'chatBox', 'controls', 'gfxPanel', 'help']);
    assert.deepEqual(layout.scripts, ['engine.js', 'music.js', 'avatar.js', 'config.js', 'world.js', 'arcade.js', 'app.js']);
    assert.equal(layout.modules, 0);
    assert.deepEqual(layout.ids, [], 'missing elements');
    assert.deepEqual(layout.limits, [20, 300, 40]);
    assert.deepEqual(layout.vVol, ['0', '1', '0.05']);
    assert.equal(layout.coins, '300');
    assert.equal(layout.quality, 'alto');
    for (const k of ['me', 'others', 'peers', 'W', 'save', 'keys', 'myId', 'connected', 'setYaw', 'yaw', 'cam', 'setCam']) {
      assert.ok(layout.handle.includes(k), `__darvo.${k}`);
    }

    for (const sel of ['#login', '#loginCard', '#inName', '#btnJoin', '#gl']) assert.ok(await visible(page, sel), `${sel} shows`);
    for (const sel of ['#lobbyCard', '#hostBox', '#hud', '#viewer', '#picker', '#tokenShop', '#gameAsk']) {
      assert.equal(await visible(page, sel), false, `${sel} is hidden`);
    }
    assert.equal(await page.textContent('#btnJoin'), 'Entrar na Nuvra →');

    // The venue is drawn behind the card, and the camera orbits.
    const orbit = () => page.evaluate(() => loginOrbit);
    const a = await nextFrame(page);
    const o1 = await orbit();
    await page.waitForTimeout(1500);
    const b = await nextFrame(page);
    await screenshot(page, 'shell-entry');
    assert.ok(a.mean > 8 && a.spread > 8, `the view is not blank: ${JSON.stringify({ mean: a.mean, spread: a.spread })}`);
    const moved = Math.max(...a.grid.map((v, i) => Math.abs(v - b.grid[i])));
    assert.ok(moved > 1, `the entry camera moves (largest change ${moved.toFixed(2)})`);
    const cam = await page.evaluate(() => ({ orbit: loginOrbit, eye: view.eye.slice(), target: view.target.slice(), me: [me.x, me.z] }));
    assert.ok(cam.orbit > o1 && o1 > 0, `the orbit angle grows: ${o1} then ${cam.orbit}`);
    assert.deepEqual(cam.target, [cam.me[0], 1, cam.me[1]]);
    assert.deepEqual(cam.me, [0, 10.8]);

    // The canvas fills the window under the login layer.
    const [canvasBox, cardBox] = await Promise.all([page.locator('#gl').boundingBox(), page.locator('#loginCard').boundingBox()]);
    assert.deepEqual([canvasBox.width, canvasBox.height], [VIEW.width, VIEW.height]);
    assert.ok(cardBox.x > VIEW.width / 2, 'the entry card sits on the right');
    assert.ok(Math.abs(VIEW.width - (cardBox.x + cardBox.width) - 0.06 * VIEW.width) < 2, 'with a 6 % margin');
    assert.equal(await page.evaluate(() => document.elementFromPoint(100, 300).id), 'login');

    assert.deepEqual(tab.problems(), []);
  } finally {
    await tab.close();
  }
});

test('a stored quality "baixo" is applied before the first frame', async () => {
  // Records the renderer's quality when the first frame callback runs.
  const tab = await openPage(browser, `${server.url}/`, {
    viewport: VIEW,
    init: `localStorage.setItem('darvo_save_v1', JSON.stringify({ gfx: 'baixo', coins: 5 }));
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => raf((t) => {
        if (!window.__firstFrame) window.__firstFrame = { quality: R.quality, shadow: R.shadow, rt: !!R.rt };
        cb(t);
      });`,
  });
  try {
    await waitFor(() => tab.page.evaluate(() => window.__firstFrame), { what: 'first frame' });
    const first = await tab.page.evaluate(() => window.__firstFrame);
    assert.deepEqual(first, { quality: 'baixo', shadow: null, rt: false });
    assert.equal(await tab.page.evaluate(() => R.Q.bloom), 3);
    assert.equal(await tab.page.textContent('#coinsTxt'), '5');
    assert.deepEqual(tab.problems(), []);
  } finally {
    await tab.close();
  }
});

test('the graphics panel switches quality with its toast; the help panel takes turns with it', async () => {
  const tab = await openShell();
  const { page } = tab;
  try {
    // As in a room: the entry layer gone, the HUD shown.
    await page.evaluate(() => {
      document.getElementById('login').classList.add('hidden');
      document.getElementById('hud').classList.remove('hidden');
    });
    await page.click('#btnGfx');
    assert.ok(await visible(page, '#gfxPanel'));
    const opts = await page.$$eval('#gfxPanel .gOpt', (bs) => bs.map((b) => [b.dataset.q, b.className.includes('on'), b.textContent]));
    assert.deepEqual(opts.map((o) => o[0]), ['baixo', 'medio', 'alto']);
    assert.deepEqual(opts.map((o) => o[1]), [false, false, true]);
    assert.ok(opts[2][2].startsWith('Alta') && opts[2][2].endsWith('✓ em uso'), opts[2][2]);
    assert.ok(!opts[0][2].includes('em uso'));
    assert.ok(await page.evaluate(() => document.getElementById('btnGfx').classList.contains('sel')));

    // Toasts live 3.8 s, which a slow software-rendered page can outlast: note them as they come.
    await page.evaluate(() => {
      window.__toasts = [];
      new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach((n) => window.__toasts.push(n.textContent))))
        .observe(document.getElementById('toast'), { childList: true });
    });
    await page.click('#gfxPanel [data-q=medio]');
    await waitFor(() => page.evaluate(() => window.__toasts.length), { what: 'the toast' });
    assert.deepEqual(await page.evaluate(() => window.__toasts), ['⚙️ Qualidade gráfica: Média']);
    const after = await page.evaluate(() => ({
      quality: R.quality,
      stored: JSON.parse(localStorage.getItem('darvo_save_v1')).gfx,
      on: [...document.querySelectorAll('#gfxPanel .gOpt.on')].map((b) => b.dataset.q),
    }));
    assert.deepEqual(after, { quality: 'medio', stored: 'medio', on: ['medio'] });
    await page.waitForSelector('#gfxPanel', { state: 'hidden', timeout: 10000 });
    assert.equal(await page.evaluate(() => document.getElementById('btnGfx').classList.contains('sel')), false);

    // A press outside the panel closes it; the help button swaps it for the help panel.
    await page.click('#btnGfx');
    await page.mouse.click(200, 250);
    assert.equal(await visible(page, '#gfxPanel'), false);
    await page.click('#btnGfx');
    await page.click('#btnHelp');
    assert.equal(await visible(page, '#gfxPanel'), false);
    assert.ok(await visible(page, '#help'));
    assert.equal(await page.textContent('#help .pTitle'), 'Comandos');
    await page.click('#btnGfx');
    assert.equal(await visible(page, '#help'), false);
    assert.ok(await visible(page, '#gfxPanel'));
    await page.click('#btnGfx');

    // First entry ever: the help shows once, is remembered, and hides by itself.
    await page.evaluate(() => helpFirstEntry());
    assert.ok(await visible(page, '#help'));
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('darvo_save_v1')).seenHelp), 1);
    await page.click('#btnHelp');
    await page.evaluate(() => helpFirstEntry());
    assert.equal(await visible(page, '#help'), false, 'not shown a second time');
    assert.deepEqual(tab.problems(), []);
  } finally {
    await tab.close();
  }
});

test('with the viewer open only the chat box of the HUD shows, above the video', async () => {
  const tab = await openShell();
  const { page } = tab;
  try {
    const shown = () => page.$$eval('#hud > *', (els) => els.filter((e) => e.getClientRects().length > 0).map((e) => e.id));
    const all = await page.evaluate(() => {
      document.getElementById('login').classList.add('hidden');
      const hud = document.getElementById('hud');
      hud.classList.remove('hidden');
      for (const e of hud.children) e.classList.remove('hidden');
      document.getElementById('whereChip').textContent = 'Sala 01 · 🛋️ Lounge';
      return [...hud.children].map((e) => e.id);
    });
    assert.deepEqual(await shown(), all);
    assert.ok(await visible(page, '#tags') || (await page.$eval('#tags', (e) => getComputedStyle(e).display)) !== 'none');

    await page.evaluate(() => {
      document.getElementById('viewer').classList.remove('hidden');
      document.body.classList.add('viewing');
    });
    assert.deepEqual(await shown(), ['chatBox']);
    assert.equal(await page.$eval('#tags', (e) => getComputedStyle(e).display), 'none');
    const box = await page.locator('#chatIn').boundingBox();
    const top = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [box.x + box.width / 2, box.y + box.height / 2]);
    assert.equal(top, 'chatIn', 'the chat input floats above the video');
    await screenshot(page, 'shell-viewing');

    await page.evaluate(() => document.body.classList.remove('viewing'));
    assert.deepEqual(await shown(), all);
    assert.deepEqual(tab.problems(), []);
  } finally {
    await tab.close();
  }
});
