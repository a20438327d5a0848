// Shared browser bench for page tests: launches Debian's Chromium headless with software
// WebGL2 and fake media devices, opens pages that record console errors and failed
// requests, and saves screenshots under tests/browser/out/.
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CHROMIUM = '/usr/bin/chromium';

// Exactly these flags: working WebGL2 with half-float targets, Web Audio, fake camera
// and microphone, and loopback WebRTC on these machines.
export const CHROMIUM_ARGS = [
  '--headless=new',
  '--no-sandbox',
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
  '--autoplay-policy=no-user-gesture-required',
  '--allow-loopback-in-peer-connection',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export const OUT_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'out');

export function launchBrowser(opts = {}) {
  return chromium.launch({
    executablePath: CHROMIUM,
    ignoreDefaultArgs: ['--headless'],
    args: CHROMIUM_ARGS,
    ...opts,
  });
}

// openPage(browser, url, { viewport, init }) -> { page, context, errors, failures, problems(), close() }
// `errors` collects console errors and uncaught page exceptions; `failures` collects
// requests that failed or answered 400 or above. `init` is a script (function or
// source) run in the page before any of its own scripts.
export async function openPage(browser, url, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 640, height: 400 },
    deviceScaleFactor: opts.deviceScaleFactor || 1,
  });
  const page = await context.newPage();
  const errors = [];
  const failures = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  page.on('requestfailed', (r) => failures.push(`${r.method()} ${r.url()}: ${r.failure()?.errorText}`));
  page.on('response', (r) => {
    if (r.status() >= 400) failures.push(`${r.request().method()} ${r.url()}: ${r.status()}`);
  });
  if (opts.init) await page.addInitScript(opts.init);
  if (url) await page.goto(url, { waitUntil: opts.waitUntil || 'load' });
  return {
    page,
    context,
    errors,
    failures,
    // Everything that went wrong so far, for one assert.deepEqual(problems(), []).
    problems: () => [...errors, ...failures],
    close: () => context.close(),
  };
}

// Saves a PNG of the page under tests/browser/out/ and returns its path.
export async function screenshot(page, name) {
  mkdirSync(OUT_DIR, { recursive: true });
  const file = path.join(OUT_DIR, name.endsWith('.png') ? name : `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
